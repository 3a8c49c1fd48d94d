"""Probe descriptors on the running daemon: a local descriptor replaces the
packaged one with the same id within one slow cycle, a broken one is
reported, and an extra's cache keeps its program from running every cycle."""

import os
import time

from slowlib import STATE, Daemon, check, configure, put_probe, wait_doc

configure(interval=1)
runs = os.path.join(STATE, "probes", "tool-version.runs")
d = Daemon()
start = wait_doc(lambda x: x["services"] is not None, 40, "first document")
check(start["services"]["dnsmasq"]["title"] == "DNS and DHCP server", "packaged dnsmasq")
t0 = time.monotonic()

# Same id as the packaged descriptor; the local directory wins.
put_probe("dnsmasq.json", {"id": "dnsmasq", "title": "Local resolver",
                           "running": {"type": "exec", "path": "/bin/true"}})
put_probe("broken.json", {"id": "broken", "running": {"type": "exec", "path": "/bin/true"},
                          "extras": {"v": {"type": "exec", "path": "/bin/true", "cache": 86401}}})
put_probe("added.json", {"id": "added", "running": {"type": "pidof", "pattern": "orvane-daemon"}})
# One slow cycle (10 s) plus the cycle's own run time and the next fast tick;
# the sim's Python stand-ins make a cycle take seconds on a loaded machine.
LIMIT = 20
doc = wait_doc(lambda x: x["services"]["dnsmasq"].get("title") == "Local resolver", LIMIT,
               "local descriptor within one slow cycle")
check(time.monotonic() - t0 < LIMIT, "took %.1fs" % (time.monotonic() - t0))
check(doc["services"]["dnsmasq"] == {"running": True, "title": "Local resolver"}, "replaced: %r" % doc)
check(doc["services"]["added"] == {"running": True}, "pidof finds the daemon")
check(doc["errors"] == ["probes: invalid descriptor broken.json: bad cache"], "errors %r" % doc["errors"])

os.unlink("/etc/orvane-daemon/probes.d/broken.json")
os.unlink("/etc/orvane-daemon/probes.d/dnsmasq.json")
doc = wait_doc(lambda x: x["errors"] == [] and x["services"]["dnsmasq"].get("version") == "2.5.1", LIMIT,
               "packaged descriptor back, warning gone")

# The version extra has a 60 s cache: over three slow cycles it ran once.
time.sleep(max(0, 21 - (time.monotonic() - t0)))
with open(runs) as f:
    n = len(f.read().split())
check(n == 1, "version probe ran %d times in %.0fs" % (n, time.monotonic() - t0))
check(d.stop() == 0, "exit status")
print("ok")
