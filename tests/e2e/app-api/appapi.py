"""Helpers of the app API's whole-command tests: calls through the simulated
rpcd path (`ubus call orvane-app-api METHOD JSON`), the files the command
keeps, and a telemetry endpoint to forward."""

import http.server
import json
import os
import subprocess
import sys
import threading
import time
import urllib.request

BIN_DIR = os.environ.get("ORV_BIN_DIR", "")
COMMAND = os.path.join(BIN_DIR, "orvane-app-api")
STATE_DIR = "/etc/orvane-app-api"
RATELIMIT = "/var/run/orvane-app-api/ratelimit.json"
PASSWORD = os.environ.get("ORV_SIM_ROOT_PASSWORD", "orvane-sim")
DAEMON_URL = "http://127.0.0.1:8899/api/v1/status"

failures = []


def check(cond, what):
    if cond:
        print("ok   " + what)
    else:
        print("FAIL " + what)
        failures.append(what)


def finish():
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all checks passed")


def rerun_with_dev_log(script, marker):
    """Runs `script` again with a private /dev (the usual nodes and room for a
    /dev/log socket the test binds itself) and exits with its status; returns
    at once in that re-run, which has `marker`=1 in its environment."""
    if os.environ.get(marker) == "1":
        return
    setup = ("set -e; mkdir -p /tmp/.olddev-$$; mount --bind /dev /tmp/.olddev-$$; "
             "mount -t tmpfs private-dev /dev; "
             "for n in null zero random urandom; do : >/dev/$n; "
             "mount --bind /tmp/.olddev-$$/$n /dev/$n; done; "
             "exec \"$@\"")
    p = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c", setup, "sh",
                        sys.executable, os.path.abspath(script)],
                       env=dict(os.environ, **{marker: "1"}))
    sys.exit(p.returncode)


def restart_rpcd():
    """Restarts the router's rpcd (and so its exec plugins) from this
    process's mount namespace. rpcd reads its plugin limit only when it
    starts, as on the router."""
    subprocess.run(["/etc/init.d/rpcd", "restart"], check=True, capture_output=True, timeout=120)


def ubus(method, args=None, timeout=30):
    """One call as an app makes it; -> (reply dict or None, ubus exit status)."""
    argv = ["ubus", "call", "orvane-app-api", method]
    argv.append(json.dumps(args if args is not None else {}))
    p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    reply = json.loads(p.stdout) if p.stdout.strip() else None
    return reply, p.returncode


def sessions():
    """Ids of rpcd's live sessions but the null session, which is always
    there (`session list` prints one JSON object per session)."""
    out = subprocess.run(["ubus", "call", "session", "list"], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    dec, pos, ids = json.JSONDecoder(), 0, []
    while out[pos:].strip():
        pos += len(out[pos:]) - len(out[pos:].lstrip())
        obj, pos = dec.raw_decode(out, pos)
        if obj["ubus_rpc_session"] != "0" * 32:
            ids.append(obj["ubus_rpc_session"])
    return ids


def direct(method, args=None, timeout=60):
    """The same call made the way rpcd makes it, without rpcd: the command
    with the arguments on stdin; -> (reply dict or None, exit status)."""
    p = subprocess.run([COMMAND, "call", method], input=json.dumps(args if args is not None else {}),
                       capture_output=True, text=True, timeout=timeout)
    reply = json.loads(p.stdout) if p.stdout.strip() else None
    return reply, p.returncode


def call(method, args=None, via=ubus):
    reply, rc = via(method, args)
    if rc != 0 or reply is None:
        raise AssertionError("ubus call %s failed: exit %d" % (method, rc))
    return reply


def error_of(reply):
    e = reply.get("error") or {}
    return (e.get("code"), e.get("message"))


def login(name="e2e", password=PASSWORD, ip="192.168.1.100", via=ubus):
    return call("login", {"username": "root", "password": password, "device_name": name,
                          "client_ip": ip}, via)


def state():
    with open(os.path.join(STATE_DIR, "state.json")) as f:
        return json.load(f)


def secret():
    with open(os.path.join(STATE_DIR, "secret")) as f:
        return bytes.fromhex(f.read().strip())


def reset_files():
    for p in (os.path.join(STATE_DIR, "state.json"), RATELIMIT):
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass


class _Fixed(http.server.BaseHTTPRequestHandler):
    body = b"{}"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *a):
        pass


FIXED_SNAPSHOT = {"ts": 1, "host": {"hostname": "sim", "uptime_s": 5},
                  "note": "<fixed> & stand-in", "errors": []}


class Telemetry:
    """The daemon's status endpoint: the real daemon when it is built,
    otherwise a fixed document served from this process."""

    def __init__(self):
        self.proc = None
        self.server = None
        self.kind = None

    def __enter__(self):
        daemon = os.path.join(BIN_DIR, "orvane-daemon")
        if os.access(daemon, os.X_OK):
            self.kind = "orvane-daemon"
            self.proc = subprocess.Popen([daemon], stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        else:
            self.kind = "fixed document"
            _Fixed.body = json.dumps(FIXED_SNAPSHOT).encode()
            self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 8899), _Fixed)
            threading.Thread(target=self.server.serve_forever, daemon=True).start()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            try:
                with urllib.request.urlopen(DAEMON_URL, timeout=1) as r:
                    if r.status == 200:
                        print("telemetry endpoint: " + self.kind)
                        return self
            except OSError:
                pass
            if self.proc and self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("telemetry endpoint (%s) did not come up" % self.kind)

    def __exit__(self, *exc):
        if self.proc:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.server:
            self.server.shutdown()
            self.server.server_close()
        return False
