"""A Docker Engine API stand-in on a UNIX socket, for the simulated router.

Answers GET /containers/json, /images/json, /info, /networks and /volumes
with JSON taken from $ORV_SIM_STATE/docker/<name>.json when a test put one
there, else from sim/fixtures/daemon-slow/docker/<name>.json. A file
<name>.mode (or all.mode for every path) makes that path misbehave:
  500       answer HTTP 500 with an error message
  nonarray  answer 200 with a JSON object where a list is expected
  hang      accept the request and never answer (until the mode goes away)
Each request is appended to requests.log in the state directory.

  engine.py [--socket PATH] [--background]

With --background the engine detaches once it listens and lives as long as
the outermost process of its mount namespace (the simulated router's session).
"""

import argparse
import http.server
import json
import os
import socketserver
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures", "daemon-slow", "docker")
ROUTES = {
    "/containers/json": "containers",
    "/images/json": "images",
    "/info": "info",
    "/networks": "networks",
    "/volumes": "volumes",
}


def state_dir():
    base = os.environ.get("ORV_SIM_STATE", "/var/run/sim")
    path = os.path.join(base, "docker")
    os.makedirs(path, exist_ok=True)
    return path


def read_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


def mode_of(name):
    d = state_dir()
    return read_text(os.path.join(d, name + ".mode")) or read_text(os.path.join(d, "all.mode"))


def body_of(name):
    text = read_text(os.path.join(state_dir(), name + ".json"))
    if text is None:
        text = read_text(os.path.join(FIXTURES, name + ".json"))
    return text if text is not None else "null"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):  # quiet: tests read requests.log
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path
        with open(os.path.join(state_dir(), "requests.log"), "a", encoding="utf-8") as log:
            log.write("%.3f %s\n" % (time.time(), self.path))
        name = ROUTES.get(path)
        if name is None:
            self.reply(404, json.dumps({"message": "page not found"}))
            return
        mode = mode_of(name)
        while mode == "hang":
            time.sleep(0.1)
            mode = mode_of(name)
        if mode == "500":
            self.reply(500, json.dumps({"message": "simulated engine failure"}))
        elif mode == "nonarray":
            self.reply(200, json.dumps({"message": "not a list"}))
        else:
            self.reply(200, body_of(name))


class Server(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    daemon_threads = True


def mount_ns(pid):
    try:
        return os.readlink("/proc/%d/ns/mnt" % pid)
    except OSError:
        return None


def parent_of(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def start_time(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def session_anchor():
    """The outermost ancestor that shares our mount namespace."""
    mine = mount_ns(os.getpid())
    pid = os.getpid()
    while True:
        up = parent_of(pid)
        if up <= 0 or mount_ns(up) != mine:
            return pid
        pid = up


def watch(anchor, stamp, server):
    while start_time(anchor) == stamp:
        time.sleep(0.3)
    server.shutdown()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", default="/var/run/docker.sock")
    ap.add_argument("--background", action="store_true")
    opts = ap.parse_args()

    try:
        os.unlink(opts.socket)
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(opts.socket) or ".", exist_ok=True)
    server = Server(opts.socket, Handler)

    if opts.background:
        anchor = session_anchor()
        stamp = start_time(anchor)
        if os.fork() > 0:
            os._exit(0)  # the socket already listens: the caller may go on
        os.setsid()
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        threading.Thread(target=watch, args=(anchor, stamp, server), daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        try:
            os.unlink(opts.socket)
        except OSError:
            pass


if __name__ == "__main__":
    sys.exit(main())
