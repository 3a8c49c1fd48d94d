"""Documents of the running daemon: rates with WAN traffic, the file and the
HTTP body of one tick, the endpoint's answers, and shutdown."""

import json
import os
import subprocess
import threading
import time

from daemonlib import Daemon, STATUS, check, configure, read_doc, request, wait_http

configure(interval=1)

# Keep traffic crossing the WAN veth for the whole test.
stop = threading.Event()


def traffic():
    while not stop.is_set():
        subprocess.run(["sim-traffic", "300000"], capture_output=True, timeout=30)


threading.Thread(target=traffic, daemon=True).start()
time.sleep(0.3)

d = Daemon()
d.wait_log("starting 0.1.0-7 interval=1s http=127.0.0.1:8899")
d.wait_log("http: listening on 127.0.0.1:8899")

first = json.loads(read_doc(pred=lambda doc: len(doc["net"]["series"]["rx"]) == 1))
check(first["net"]["wan"]["rx_bps"] == 0 and first["net"]["wan"]["tx_bps"] == 0, "first rates are 0")
check(first["v"] == 1 and first["interval"] == 1, "v and interval")
for key in ("docker", "clients", "services"):
    check(key in first and (first[key] is None or isinstance(first[key], dict)), "%s: null or object" % key)
check(isinstance(first["errors"], list) and first["errors"] == sorted(first["errors"]), "errors: sorted list")

second = json.loads(read_doc(pred=lambda doc: len(doc["net"]["series"]["rx"]) == 2))
wan = second["net"]["wan"]
check(wan["ifname"] == "wan" and wan["up"] and wan["ipv4"] == "10.0.0.2", "wan identity: %r" % wan)
check(wan["ipv6"] == "2001:db8:0:1::2", "wan ipv6: %r" % wan)
check(wan["rx_bps"] > 0 and wan["tx_bps"] > 0, "second document rates: %r" % wan)
check(second["net"]["series"]["rx"][1] == wan["rx_bps"], "series carries the rate")
check(len(second["net"]["series"]["tx"]) == 2, "tx series of two samples")
stop.set()

# The body served is byte for byte the file of the same tick: look for a
# request that falls between two identical reads of the file.
same = False
for _ in range(200):
    with open(STATUS, "rb") as f:
        before = f.read()
    status, headers, body = request("GET", "/api/v1/status")
    with open(STATUS, "rb") as f:
        after = f.read()
    check(status == 200, "GET status %d" % status)
    if before == after:
        check(body == before, "HTTP body differs from the file of the same tick")
        check(headers.get("Content-Type") == "application/json", "content type %r" % headers)
        check(headers.get("Cache-Control") == "no-store", "cache control %r" % headers)
        same = True
        break
check(same, "never saw a stable tick")

for method in ("POST", "HEAD", "PUT"):
    status, headers, body = request(method, "/api/v1/status")
    check(status == 405, "%s: %d" % (method, status))
    check(headers.get("Content-Type") == "application/json", "%s content type" % method)
    check("Allow" not in headers, "no Allow header")
    if method != "HEAD":
        check(body == b'{"error":"method not allowed"}', "%s body %r" % (method, body))

for path in ("/api/v1/status/", "/", "/api/v1/statusx", "/api/v1"):
    status, headers, body = request("GET", path)
    check(status == 404 and body == b"404 page not found\n", "%s: %d %r" % (path, status, body))

# Several requests on one keep-alive connection.
import http.client
c = http.client.HTTPConnection("127.0.0.1", 8899, timeout=5)
for _ in range(3):
    c.request("GET", "/api/v1/status")
    r = c.getresponse()
    check(r.status == 200 and json.loads(r.read())["v"] == 1, "keep-alive request")
c.close()

# A file that cannot be replaced (a directory in its place): the failure is
# logged and HTTP keeps serving new documents.
os.unlink(STATUS)
os.mkdir(STATUS)
line = d.wait_log("write /var/run/orvane/status.json: ")
_, _, body = request("GET", "/api/v1/status")
ts = json.loads(body)["ts"]
deadline = time.monotonic() + 5
while json.loads(request("GET", "/api/v1/status")[2])["ts"] == ts and time.monotonic() < deadline:
    time.sleep(0.1)
check(json.loads(request("GET", "/api/v1/status")[2])["ts"] > ts, "new documents served while writes fail")
check(not any(n.startswith(".status.json") for n in os.listdir("/var/run/orvane")), "temporary file left")
os.rmdir(STATUS)

rc = d.stop()
check(rc == 0, "exit status %r" % rc)
check(d.log()[-1].endswith("signal terminated: exiting"), "last line: %r" % d.log()[-1:])
print("ok")
