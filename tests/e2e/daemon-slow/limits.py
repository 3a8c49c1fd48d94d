"""Every outside call keeps its limit: with all bus objects and the engine
hanging from the start, each slow cycle lasts about the sum of the limits
(service list 3 s, container list 2 s, traffic status 3 s, WAN protocol 3 s,
board model 3 s: 14 s), and once they answer again the fast cycle is back
at its pace."""

import os
import time

from slowlib import STATE, Daemon, check, configure, doc, state_file, wait_doc

MODULES = ("service", "network_interface", "system", "bandix", "docker")
LIMITS = 3 + 2 + 3 + 3 + 3
SLACK = 3  # process start-up of the stand-ins on a loaded machine

for m in MODULES:
    state_file(m, "all.mode", "hang")
configure(interval=1)
t0 = time.monotonic()
d = Daemon()
first = wait_doc(lambda x: True, LIMITS + SLACK, "first document after a slow cycle at its limits")
check(time.monotonic() - t0 <= LIMITS + SLACK, "first slow cycle took %.1fs" % (time.monotonic() - t0))
check(first["docker"] is None and first["services"] is None and "bandix" not in first, "sections %r" % first)
check(first["errors"] == ["bandix: bridge unreachable", "docker: socket unavailable",
                          "services: ubus unavailable"], "errors %r" % first["errors"])
check(first["host"]["model"] == "" and first["net"]["wan"]["proto"] == "", "model and proto empty")


def list_calls():
    with open(os.path.join(STATE, "service", "calls.log")) as f:
        return [float(line.split()[0]) for line in f if line.split()[1] == "list"]


# Later cycles are bounded the same way. The service list is the first call
# of a cycle; the second cycle starts with the slow timer (10 s after the
# first document) and lasts longer than its period, so the third follows
# right after it: the span between their list calls is one whole cycle.
deadline = time.monotonic() + 10 + 2 * (LIMITS + SLACK)
while len(list_calls()) < 3 and time.monotonic() < deadline:
    time.sleep(0.2)
calls = list_calls()
check(len(calls) >= 3, "slow cycles stalled: %r" % calls)
cycle = calls[2] - calls[1]
check(cycle <= LIMITS + SLACK, "a slow cycle took %.1fs" % cycle)

for m in MODULES:
    state_file(m, "all.mode", None)
healed = wait_doc(lambda x: x["errors"] == [] and x["docker"] is not None, LIMITS + SLACK + 12,
                  "recovery")
check(healed["host"]["model"] == "Sim Router AX3000" and healed["net"]["wan"]["proto"] == "dhcp",
      "model and proto after recovery")
stamps = set()
end = time.monotonic() + 4.5
while time.monotonic() < end:
    stamps.add(doc()["ts"])
    time.sleep(0.1)
check(len(stamps) >= 3, "fast cycle not back at its pace: %r" % sorted(stamps))
check(d.stop() == 0, "exit status")
print("ok")
