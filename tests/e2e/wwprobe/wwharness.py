"""Helpers for the scan daemon's whole-program tests on the simulated router:
start and stop the real wwprobed, talk to its socket, read UCI and the
recorders, and catch its syslog lines on a /dev/log of our own."""

import os
import signal
import socket
import stat
import subprocess
import threading
import time

BIN = os.environ.get("ORV_BIN_DIR", "")
DAEMON = os.path.join(BIN, "wwprobed")
CLIENT = os.path.join(BIN, "wwprobec")
SOCK = "/var/run/tarvex/wwprobed.sock"
STATE = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "wwprobe")
MODEM = os.path.join(STATE, "modem")

QUEUED = '{"code":0,"message":"queued"}\n'
DEDUP = '{"code":0,"message":"deduplicated"}\n'
INVALID = '{"code":1,"message":"invalid request"}\n'
DENIED = '{"code":1,"message":"permission denied"}\n'


class Syslog:
    """Collects what the daemon writes to /dev/log (this namespace's own)."""

    def __init__(self):
        if os.path.exists("/dev/log") or os.path.islink("/dev/log"):
            os.unlink("/dev/log")
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("/dev/log")
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            data = self.sock.recv(8192).decode("utf-8", "replace")
            with self.lock:
                self.lines.append(data)

    def matching(self, text):
        with self.lock:
            return [l for l in self.lines if text in l]

    def wait_for(self, text, timeout=60, count=1):
        wait_until(lambda: len(self.matching(text)) >= count, timeout, "log line %r x%d" % (text, count))
        return self.matching(text)


def wait_until(pred, timeout=20, what="condition"):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def uci(*args, check=True):
    r = subprocess.run(["uci"] + list(args), capture_output=True, text=True, timeout=10)
    if check and r.returncode != 0:
        raise AssertionError("uci %s: %s" % (" ".join(args), r.stderr))
    return r.stdout


def uci_get(key):
    r = subprocess.run(["uci", "-q", "get", key], capture_output=True, text=True, timeout=10)
    return r.stdout.strip() if r.returncode == 0 else None


def section_lines(section):
    """`uci show tarvex.SECTION` lines, or [] when there is none."""
    r = subprocess.run(["uci", "-q", "show", "tarvex." + section], capture_output=True, text=True, timeout=10)
    return r.stdout.splitlines() if r.returncode == 0 else []


def set_main(**options):
    for k, v in options.items():
        uci("set", "tarvex.main.%s=%s" % (k, v))
    uci("commit", "tarvex")


def recorded(name):
    try:
        with open(os.path.join(STATE, name + ".log")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def clear_recorders():
    for name in ("hook", "network"):
        try:
            os.unlink(os.path.join(STATE, name + ".log"))
        except FileNotFoundError:
            pass


def connect(timeout=5):
    """A connection to the daemon; like wwprobec, waits while the listen
    backlog is full."""
    end = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.settimeout(timeout)
        try:
            s.connect(SOCK)
            return s
        except BlockingIOError:
            s.close()
            if time.monotonic() > end:
                raise
            time.sleep(0.01)


def request(line, timeout=5):
    """Sends raw bytes (or text) the way any local program may; returns the reply."""
    s = connect(timeout)
    s.sendall(line.encode() if isinstance(line, str) else line)
    reply = b""
    while True:
        chunk = s.recv(4096)
        if not chunk:
            break
        reply += chunk
    s.close()
    return reply.decode()


def client(*words, timeout=10):
    return subprocess.run([CLIENT] + list(words), capture_output=True, text=True, timeout=timeout)


class Daemon:
    def __init__(self, env=None, preexec_fn=None):
        e = dict(os.environ)
        e.update(env or {})
        self.err_path = os.path.join(STATE, "wwprobed.stderr")
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen([DAEMON], stdin=subprocess.DEVNULL, stdout=self.err,
                                     stderr=self.err, env=e, preexec_fn=preexec_fn)
        # A stale file at the socket's path (a test may leave one there on
        # purpose) is not the daemon's socket; wait as long as a loaded
        # machine may need.
        wait_until(lambda: self._is_socket() or self.proc.poll() is not None, 60, "daemon socket")
        assert self.proc.poll() is None, "daemon exited: " + self.stderr()

    @staticmethod
    def _is_socket():
        try:
            return stat.S_ISSOCK(os.stat(SOCK).st_mode)
        except OSError:
            return False

    def stderr(self):
        with open(self.err_path) as f:
            return f.read()

    def status(self):
        import json
        return json.loads(request("status\n"))

    def idle(self, timeout=60):
        wait_until(lambda: self.status() == {"queue": 0, "active": 0, "workers": self.status()["workers"]},
                   timeout, "idle daemon")

    def fds(self):
        return sorted(os.listdir("/proc/%d/fd" % self.proc.pid))

    def settled_fds(self):
        """The descriptors once the daemon serves and its start-up is over
        (the log socket opens with the first line, a connection closes a
        moment after its reply): the same list twice, 0.3 s apart."""
        self.status()
        last = None
        end = time.monotonic() + 30
        while time.monotonic() < end:
            now = self.fds()
            if now == last:
                return now
            last = now
            time.sleep(0.3)
        return last

    def fd_targets(self):
        out = {}
        for fd in self.fds():
            try:
                out[fd] = os.readlink("/proc/%d/fd/%s" % (self.proc.pid, fd))
            except OSError:
                pass
        return out

    def stop(self, timeout=30):
        """SIGTERM; returns the exit status. The daemon must have written
        nothing to stderr (sanitizer reports go there)."""
        self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout)
        self.err.close()
        text = self.stderr()
        assert text == "", "daemon stderr:\n" + text
        return rc


def check(cond, msg):
    if not cond:
        raise AssertionError(msg)
