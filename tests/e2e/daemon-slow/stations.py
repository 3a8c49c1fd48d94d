"""Wireless stations and the tools the daemon finds on PATH: with `iw` the
stations carry their inactive time; without it `iwinfo` lists them; without
`dockerd` the engine counts as not installed, which is no error."""

import os
import subprocess
import tempfile
import time

from slowlib import lan_devices, SIM, Daemon, check, configure, doc, state_file, wait_doc

# A Wi-Fi interface for the daemon to find: /sys/class/net rebuilt on a tmpfs
# with the real devices linked back in and a wlan0 that has "wireless".
net = "/sys/class/net"
devices = {n: os.path.realpath(os.path.join(net, n)) for n in os.listdir(net)}
subprocess.run(["mount", "-t", "tmpfs", "sim-net", net], check=True)
for name, target in devices.items():
    os.symlink(target, os.path.join(net, name))
os.makedirs(os.path.join(net, "wlan0", "wireless"))

state_file("wifi", "wlan0.json", [
    {"mac": "AA:BB:CC:00:00:01", "inactive_ms": 45000},   # also in the ARP table
    {"mac": "aa:bb:cc:00:00:99", "inactive_ms": 2500},    # station only
])
# One slow period (10 s) plus a slow cycle of the stand-ins and the fast tick
# that publishes it, on a loaded machine: a deadline, not a wait.
SLOW = 40

configure(interval=1)
lan_devices()

d = Daemon()
first = wait_doc(lambda x: x["clients"] is not None, SLOW, "first document")
items = {c["mac"]: c for c in first["clients"]["items"]}
check(set(items) == {"aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02", "aa:bb:cc:00:00:99"}, "clients %r" % items)
laptop, station = items["aa:bb:cc:00:00:01"], items["aa:bb:cc:00:00:99"]
check(laptop["iface"] == "br-lan" and laptop["host"] == "laptop", "ARP interface kept: %r" % laptop)
seen = items["aa:bb:cc:00:00:02"]["last_seen"]
check(laptop["last_seen"] == seen - 45, "inactive 45 s: %r" % items)
check(station == {"mac": "aa:bb:cc:00:00:99", "ip": "", "host": "", "iface": "wlan0",
                  "last_seen": seen - 2}, "station only: %r" % station)
check(first["clients"]["items"][0]["mac"] == "aa:bb:cc:00:00:02", "most recent first")
check(first["docker"]["available"], "engine installed")

# A failing station query only makes the list poorer.
state_file("wifi", "wlan0.mode", "fail")
poorer = wait_doc(lambda x: x["clients"]["total"] == 2, SLOW, "stations gone with a failing iw")
check(poorer["errors"] == [], "no error for a failing iw: %r" % poorer["errors"])
check(d.stop() == 0, "exit status")
state_file("wifi", "wlan0.mode", None)

# The same router without iw and dockerd on PATH.
bare = tempfile.mkdtemp(prefix="orvd-path-")
for tool in os.listdir(os.path.join(SIM, "bin")):
    if tool not in ("iw", "dockerd"):
        os.symlink(os.path.join(SIM, "bin", tool), os.path.join(bare, tool))
path = [p for p in os.environ["PATH"].split(":") if os.path.realpath(p) != os.path.realpath(os.path.join(SIM, "bin"))]
os.environ["PATH"] = ":".join([bare] + path)
os.unlink("/var/run/orvane/status.json")
d = Daemon()
doc2 = wait_doc(lambda x: x["clients"] is not None, SLOW, "document without iw and dockerd")
check(doc2["docker"] == {"available": False, "running": 0, "total": 0, "images": 0, "unhealthy": []},
      "docker %r" % doc2["docker"])
items = {c["mac"]: c for c in doc2["clients"]["items"]}
check(items["aa:bb:cc:00:00:99"]["iface"] == "wlan0", "iwinfo lists the station: %r" % items)
check(len({c["last_seen"] for c in items.values()}) == 1, "no inactive times from iwinfo: %r" % items)
check(doc2["errors"] == [], "errors %r" % doc2["errors"])
check(d.stop() == 0, "exit status")
print("ok")
