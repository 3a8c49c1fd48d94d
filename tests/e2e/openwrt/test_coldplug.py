"""Modems present before the scan daemon starts: their hotplug events came
and went before it listened, yet the init script's start registers them, with
no request from anyone. Only the first start since boot scans: neither a
start while the daemon runs nor one after it stopped rescans."""

import os
import signal

from rc import Record, init_script
from wwharness import BIN, Syslog, check, section_lines, uci_get, wait_until

log = Syslog()
rec = Record()
script = init_script("wwprobed")
overrides = dict(PROG=os.path.join(BIN, "wwprobed"), CLIENT=os.path.join(BIN, "wwprobec"))
rec.run(script, "start", env={"SIM_RC_SPAWN": "1"}, **overrides)
with open(rec.path + ".pid") as f:
    pid = int(f.read())

for section in ("1_1", "0000_01_00_0", "0000_02_00_0"):
    log.wait_for("added modem section=%s " % section, timeout=90)
wait_until(lambda: uci_get("tarvex.main.modem_count") == "3", 30, "three modems counted")
check(uci_get("tarvex.1_1") == "modem-device" and section_lines("1_1"), "USB modem registered")

# Again with the daemon up (a reload): the sections are there, no new scan.
rec.run(script, "start", **overrides)
wait_until(lambda: '"queue":0,"active":0' in
           os.popen(overrides["CLIENT"] + " status").read(), 30, "idle daemon")
check(len(log.matching("added modem section=")) == 3, "no rescan on a second start")

MARK = "/var/run/tarvex/wwprobed.coldplug"
check(os.path.exists(MARK), "first-start mark written once the scan was queued")


def stop(pid):
    os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not os.path.exists("/proc/%d" % pid) or
               open("/proc/%d/stat" % pid).read().split()[2] == "Z", 30, "daemon exit")
    with open(rec.path + ".out") as f:
        out = f.read()
    check(out == "", "daemon output:\n" + out)


stop(pid)
# A restart after a clean stop (the socket is gone) is no first start.
rec.run(script, "start", env={"SIM_RC_SPAWN": "1"}, **overrides)
with open(rec.path + ".pid") as f:
    pid = int(f.read())
wait_until(lambda: '"queue":0,"active":0' in
           os.popen(overrides["CLIENT"] + " status").read(), 30, "idle daemon")
check(len(log.matching("added modem section=")) == 3, "no rescan on a restart")
stop(pid)
print("ok")
