"""A listen port that is taken: the retry line, and the file is written."""

import json
import os
import socket

from daemonlib import Daemon, check, configure, read_doc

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
print("ok")
