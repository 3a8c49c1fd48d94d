"""Helpers for whole-daemon tests: start the real orvane-daemon on the
simulated router, wait for its log lines and documents, talk HTTP to it."""

import http.client
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

STATUS = "/var/run/orvane/status.json"
BIN = os.path.join(os.environ.get("ORV_BIN_DIR", "build/bin"), "orvane-daemon")


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def configure(interval=1, port=None, listen=None):
    lines = ["config daemon 'main'", "\toption interval '%d'" % interval]
    if port is not None:
        lines.append("\toption port '%d'" % port)
    if listen is not None:
        lines.append("\toption listen '%s'" % listen)
    with open("/etc/config/orvane-daemon", "w") as f:
        f.write("\n".join(lines) + "\n")


def slow_ip(seconds, marker, prog="ip"):
    """Puts a `prog` (default `ip`) first on PATH that logs the time of each
    call (one line, Unix seconds) to `marker` and sleeps, so that the cycles
    calling it last as long as the daemon lets it run."""
    real = shutil.which(prog)
    d = tempfile.mkdtemp(prefix="orvd-e2e-")
    with open(os.path.join(d, prog), "w") as f:
        f.write("#!/bin/sh\ndate +%%s.%%N >> %s\nsleep %s\nexec %s \"$@\"\n" % (marker, seconds, real))
    os.chmod(os.path.join(d, prog), 0o755)
    return d


class FastCycleGate:
    """Turns /etc/orvane-release, which every fast cycle reads and nothing
    else does, into a FIFO served by a thread: each fast cycle's read of it
    blocks until the gate answers, `seconds` later, and the time of each read
    (Unix seconds) is kept in `times`. So a test sees, and can stretch, every
    fast cycle without the cycle running a child process. (Not the board
    model file: the slow cycle reads that too, while it has no model.)"""

    PATH = "/etc/orvane-release"

    def __init__(self, seconds):
        self.seconds = seconds
        self.times = []
        self.stopped = False
        os.makedirs(os.path.dirname(self.PATH), exist_ok=True)
        if os.path.lexists(self.PATH):
            os.unlink(self.PATH)
        os.mkfifo(self.PATH)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            fd = os.open(self.PATH, os.O_WRONLY)  # until a reader opens it
            if self.stopped:
                os.close(fd)
                return
            self.times.append(time.time())
            time.sleep(self.seconds)
            try:
                os.write(fd, b"ORVANE_DESCRIPTION='Sim Gate'\n")
            except OSError:
                pass
            os.close(fd)
            self._await_reader_gone()

    def _await_reader_gone(self):
        # Until the reader has closed its end, a writer's open would join
        # the same read; a non-blocking open fails (ENXIO) once it is gone.
        while not self.stopped:
            try:
                os.close(os.open(self.PATH, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                return
            time.sleep(0.001)

    def count(self):
        return len(self.times)

    def stop(self):
        self.stopped = True
        # Our own reader releases a writer waiting in open().
        fd = os.open(self.PATH, os.O_RDONLY | os.O_NONBLOCK)
        self.thread.join(10)
        os.close(fd)
        os.unlink(self.PATH)


class Daemon:
    def __init__(self, args=(), path_prefix=None):
        env = dict(os.environ)
        if path_prefix:
            env["PATH"] = path_prefix + ":" + env["PATH"]
        self.proc = subprocess.Popen([BIN, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=env, text=True)
        self.lines = []
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stderr:
            sys.stderr.write("  daemon| " + line)
            with self.lock:
                self.lines.append(line.rstrip("\n"))

    def log(self):
        with self.lock:
            return list(self.lines)

    def wait_log(self, text, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in self.log():
                if text in line:
                    return line
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        fail("no log line containing %r; log: %r" % (text, self.log()))

    def stop(self, sig=signal.SIGTERM, timeout=10):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            rc = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            fail("daemon did not exit after %s" % sig)
        self.reader.join(5)
        for line in self.log():
            check("runtime error" not in line and "Sanitizer" not in line, "crash output: " + line)
        return rc


def read_doc(timeout=10, pred=lambda d: True):
    """The status file's bytes once it exists and its document passes pred."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(STATUS, "rb") as f:
                raw = f.read()
            if pred(json.loads(raw)):
                return raw
        except (FileNotFoundError, ValueError):
            pass
        time.sleep(0.05)
    fail("no status document matching the condition within %ss" % timeout)


def request(method, path, port=8899, host="127.0.0.1"):
    c = http.client.HTTPConnection(host, port, timeout=5)
    c.request(method, path)
    r = c.getresponse()
    body = r.read()
    c.close()
    return r.status, dict(r.getheaders()), body


def wait_http(port=8899, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            return request("GET", "/api/v1/status", port)
        except OSError:
            time.sleep(0.05)
    fail("endpoint not answering")
