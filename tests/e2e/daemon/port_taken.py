"""A listen port that is taken: the retry line, and the file is written.
An IPv6 listen address."""

import json
import os
import socket
import time

from daemonlib import Daemon, check, configure, read_doc, request

configure(interval=1, port=8901)
holder = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
holder.bind(("127.0.0.1", 8901))
holder.listen(1)

os.makedirs("/var/run/orvane", exist_ok=True)
try:
    os.unlink("/var/run/orvane/status.json")
except FileNotFoundError:
    pass
d = Daemon()
line = d.wait_log("http: listen 127.0.0.1:8901 failed:")
check(line.endswith("(retry in 60s)") and "address already in use" in line, "retry line: %r" % line)
doc = json.loads(read_doc(pred=lambda doc: len(doc["net"]["series"]["rx"]) >= 2))
check(doc["v"] == 1, "documents keep coming")
check(d.stop() == 0, "exit status")

configure(interval=1, port=8902, listen="::1")
d = Daemon()
d.wait_log("starting 0.1.0-7 interval=1s http=[::1]:8902")
d.wait_log("http: listening on [::1]:8902")
deadline = time.monotonic() + 30
while True:
    status, _, body = request("GET", "/api/v1/status", port=8902, host="::1")
    if status != 503 or time.monotonic() > deadline:
        break
    time.sleep(0.1)
check(status == 200 and json.loads(body)["v"] == 1, "GET over IPv6: %d" % status)
check(d.stop() == 0, "exit status")
print("ok")
