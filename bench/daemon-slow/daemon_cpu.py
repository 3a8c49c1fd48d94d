"""Runs the daemon on the simulated router for three slow cycles and prints
its own CPU time per slow cycle beside that of the stand-in programs it
started (the sim's ubus and uci are Python; on a router they are C)."""

import os
import subprocess
import sys
import time

daemon = sys.argv[1]
with open("/etc/config/orvane-daemon", "w") as f:
    f.write("config daemon 'main'\n\toption interval '300'\n")
hz = os.sysconf("SC_CLK_TCK")
p = subprocess.Popen([daemon], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(25.5)  # cycles at 0, 10 and 20 s
own = 0.0  # nanosecond CPU time of every thread (the tick counters are too coarse)
for task in os.listdir("/proc/%d/task" % p.pid):
    with open("/proc/%d/task/%s/schedstat" % (p.pid, task)) as f:
        own += int(f.read().split()[0]) / 1e9
with open("/proc/%d/stat" % p.pid) as f:
    fields = f.read().rsplit(")", 1)[1].split()
children = (int(fields[13]) + int(fields[14])) / hz
p.terminate()
p.wait(10)
print("daemon process:   %7.1f ms CPU per slow cycle (3 cycles, one fast tick included)" % (own / 3 * 1000))
print("programs it ran:  %7.1f ms CPU per slow cycle (sim stand-ins in Python)" % (children / 3 * 1000))
