"""Every outside call keeps its limit: with all bus objects and the engine
hanging from the start, the first slow cycle lasts about the sum of the
limits (service list 3 s, container list 2 s, traffic status 3 s, WAN
protocol 3 s, board model 3 s: 14 s); the fast cycle runs at its pace all
the while, and everything comes back once the calls are answered again."""

import os
import time

from slowlib import Daemon, check, configure, doc, state_file, wait_doc

MODULES = ("service", "network_interface", "system", "bandix", "docker")
LIMITS = 3 + 2 + 3 + 3 + 3
SLACK = 6  # process start-up of the stand-ins on a loaded machine

# The board model then comes only from the system object.
if os.path.exists("/tmp/sysinfo/model"):
    os.unlink("/tmp/sysinfo/model")
for m in MODULES:
    state_file(m, "all.mode", "hang")
configure(interval=1)
t0 = time.monotonic()
d = Daemon()
# The first document waits for the first slow cycle only briefly (2 s), and
# the fast cycle keeps its pace while that cycle hangs on every source.
wait_doc(lambda x: True, 2 + SLACK, "first document while the slow cycle hangs")
stamps = set()
while time.monotonic() - t0 < LIMITS - 3:
    stamps.add(doc()["ts"])
    time.sleep(0.1)
check(len(stamps) >= (LIMITS - 3 - 2 - SLACK), "fast cycle not at its pace during the slow one: %r" % sorted(stamps))
first = wait_doc(lambda x: len(x["errors"]) == 3, LIMITS + SLACK, "the hung slow cycle's result")
took = time.monotonic() - t0
check(LIMITS - 1 <= took <= LIMITS + SLACK + 2, "first slow cycle took %.1fs" % took)
check(first["docker"] is None and first["services"] is None and "bandix" not in first, "sections %r" % first)
check(first["errors"] == ["bandix: bridge unreachable", "docker: socket unavailable",
                          "services: ubus unavailable"], "errors %r" % first["errors"])
check(first["host"]["model"] == "" and first["net"]["wan"]["proto"] == "", "model and proto empty")

# The next slow cycles hang as long; the fast cycle keeps its pace.
stamps = set()
end = time.monotonic() + 6
while time.monotonic() < end:
    stamps.add(doc()["ts"])
    time.sleep(0.1)
check(len(stamps) >= 4, "fast cycle not at its pace after the slow one: %r" % sorted(stamps))

for m in MODULES:
    state_file(m, "all.mode", None)
healed = wait_doc(lambda x: x["errors"] == [] and x["docker"] is not None, 20, "recovery")
check(healed["host"]["model"] == "Sim Router AX3000" and healed["net"]["wan"]["proto"] == "dhcp",
      "model and proto after recovery")
check(d.stop() == 0, "exit status")
print("ok")
