"""Many clients at once: 5,000 idle keep-alive connections and a crowd of
clients that never finish their header. The endpoint keeps answering new
clients, keeps the idle ones, and drops the slow-header ones after the
header limit. The latency of fresh requests is printed (measured, not
asserted: speed belongs to the benchmarks)."""

import resource
import selectors
import socket
import time

from daemonlib import Daemon, check, configure, read_doc, request, wait_http

IDLE = 5000
SLOW = 200
REQ = b"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n\r\n"

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 20000), hard))

configure(interval=1)
d = Daemon()
read_doc(timeout=15)
wait_http()


def read_response(s):
    """One whole response of a keep-alive connection (Content-Length framed)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        body += s.recv(65536)
    return head.split(b"\r\n")[0]


def fresh_get():
    started = time.monotonic()
    status, _, _ = request("GET", "/api/v1/status")
    return status, time.monotonic() - started


# Idle keep-alive clients: each makes one request, then stays connected.
idle = []
for i in range(IDLE):
    s = socket.create_connection(("127.0.0.1", 8899), timeout=30)
    s.sendall(REQ)
    idle.append(s)
sel = selectors.DefaultSelector()
for s in idle:
    check(read_response(s).startswith(b"HTTP/1.1 200"), "idle client answered")

# Slow-header clients: half a header, never the rest.
slow = []
for i in range(SLOW):
    s = socket.create_connection(("127.0.0.1", 8899), timeout=30)
    s.sendall(b"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n")
    slow.append(s)
slow_since = time.monotonic()

lat = []
for _ in range(50):
    status, took = fresh_get()
    check(status == 200, "fresh client beside %d idle and %d slow ones: %d" % (IDLE, SLOW, status))
    lat.append(took)
lat.sort()
print("fresh GET latency: median %.1f ms, p95 %.1f ms, max %.1f ms"
      % (lat[len(lat) // 2] * 1000, lat[int(len(lat) * 0.95)] * 1000, lat[-1] * 1000))

# The slow-header clients are dropped after the header limit (5 s), while
# the idle ones (idle limit 60 s) are kept and still served.
for s in slow:
    s.settimeout(max(1, 30 - (time.monotonic() - slow_since)))
    while s.recv(4096):
        pass
took = time.monotonic() - slow_since
check(took < 20, "slow-header clients dropped after %.1fs" % took)
for s in idle[::250]:
    s.sendall(REQ)
    check(read_response(s).startswith(b"HTTP/1.1 200"), "idle client kept and served again")

for s in idle + slow:
    s.close()
check(d.stop() == 0, "exit status")
print("ok")
