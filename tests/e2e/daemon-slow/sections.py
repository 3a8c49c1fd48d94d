"""The slow sections of the running daemon follow the simulated router:
services, clients, containers, the traffic monitor and the error list."""

import subprocess

from slowlib import lan_devices, Daemon, check, configure, doc, state_file, wait_doc

# One slow period (10 s) plus a slow cycle of the stand-ins and the fast tick
# that publishes it, on a loaded machine: a deadline, not a wait.
SLOW = 40

configure(interval=1)
lan_devices()
d = Daemon()
d.wait_log("starting 0.1.0-7")

first = wait_doc(lambda x: x["services"] is not None, SLOW, "first document")
svc = first["services"]
check(set(svc) == {"dnsmasq", "dropbear", "ntpd", "odhcpd", "watchdog"}, "services: %r" % svc)
check(svc["dnsmasq"] == {"running": True, "title": "DNS and DHCP server", "version": "2.5.1",
                         "leases": "3"}, "dnsmasq: %r" % svc["dnsmasq"])
check(svc["odhcpd"] == {"running": False}, "procd service without a running instance")
check(svc["ntpd"] == {"running": False, "title": "Time sync"}, "pidof of a missing process")
check(svc["watchdog"] == {"running": True}, "exec probe, blank first line gives no extra")
check("samba" not in svc, "procd probe without init script is left out")

dk = first["docker"]
check(dk["available"] and dk["total"] == 4 and dk["running"] == 3 and dk["images"] == 3, "docker %r" % dk)
check(dk["unhealthy"] == ["db"], "unhealthy %r" % dk["unhealthy"])
check([c["name"] for c in dk["containers"]] == ["adguard", "db", "web", "backup"], "order %r" % dk)
check(dk["volumes"] == 2 and dk["networks"] == 3 and dk["version"] == "24.0.7", "engine facts %r" % dk)

cl = first["clients"]
macs = [c["mac"] for c in cl["items"]]
check(macs == ["aa:bb:cc:00:00:01", "aa:bb:cc:00:00:02"], "clients %r" % cl)
check(cl["items"][0]["host"] == "laptop" and cl["items"][1]["host"] == "", "lease host names %r" % cl)

bx = first["bandix"]
check(bx["available"] and bx["devices"] == 2 and bx["online"] == 1, "bandix %r" % bx)
check([t["mac"] for t in bx["top"]] == ["AA:BB:CC:00:00:01", "aa:bb:cc:00:00:02"], "top %r" % bx)
check(bx["top"][0]["wl"] and bx["top"][1]["sch"] == 2 and bx["top"][1]["q"], "limits marks %r" % bx)
check(bx["conn"] == {"total": 240, "tcp": 180, "udp": 60} and bx["dns"] == {"queries": 5120}, "extras %r" % bx)
check(first["errors"] == [], "errors %r" % first["errors"])
check(first["net"]["wan"]["proto"] == "dhcp", "wan proto %r" % first["net"]["wan"])

# The router changes: a service stops, containers come and go, a device
# joins the LAN (and one on a container bridge), the monitor reports a fault.
state_file("service", "list.json", {"dnsmasq": {"instances": {"dnsmasq": {"running": False}}},
                                    "odhcpd": {"instances": {"i": {"running": True}}}})
containers = [{"Names": ["/c%02d" % i], "Image": "img", "State": "running" if i < 3 else "exited",
               "Status": "Up (unhealthy)" if i == 5 else "Up"} for i in range(12)]
state_file("docker", "containers.json", containers)
subprocess.run(["ip", "neigh", "replace", "192.168.1.120", "lladdr", "aa:bb:cc:00:00:20",
                "dev", "br-lan", "nud", "stale"], check=True)
subprocess.run(["ip", "link", "add", "docker0", "type", "bridge"], check=True)
subprocess.run(["ip", "addr", "add", "172.17.0.1/16", "dev", "docker0"], check=True)
subprocess.run(["ip", "link", "set", "docker0", "up"], check=True)
subprocess.run(["ip", "neigh", "replace", "172.17.0.2", "lladdr", "02:42:ac:11:00:02",
                "dev", "docker0", "nud", "stale"], check=True)
state_file("bandix", "status.json", {"ok": False, "error": {"code": "E_DOWN", "message": "collector stopped"}})

changed = wait_doc(lambda x: x["services"]["dnsmasq"]["running"] is False and x["docker"]["total"] == 12
                   and x["clients"]["total"] == 3 and "bandix" not in x, SLOW, "changed router")
check(changed["services"]["odhcpd"] == {"running": True}, "odhcpd now runs")
check(changed["docker"]["running"] == 3 and len(changed["docker"]["containers"]) == 8, "12 containers")
check(changed["docker"]["unhealthy"] == ["c05"], "unhealthy c05")
check([c["name"] for c in changed["docker"]["containers"]][:3] == ["c00", "c01", "c02"], "running first")
check("02:42:ac:11:00:02" not in [c["mac"] for c in changed["clients"]["items"]], "docker0 left out")
check(changed["errors"] == ["bandix: collector stopped"], "errors %r" % changed["errors"])

# Failures of the bus and the engine, then recovery.
state_file("service", "list.mode", "fail 4")
state_file("docker", "containers.mode", "500")
state_file("bandix", "status.json", None)
state_file("bandix", "status.mode", "fail 4")
broken = wait_doc(lambda x: x["docker"] is None and x["services"] is None, SLOW, "failing collectors")
check(broken["errors"] == ["bandix: bridge unreachable", "docker: socket unavailable",
                           "services: ubus unavailable"], "errors %r" % broken["errors"])
check("bandix" not in broken and broken["clients"] is not None, "bandix left out, clients kept")

state_file("docker", "containers.mode", None)
state_file("service", "list.mode", None)
state_file("bandix", "status.mode", None)
healed = wait_doc(lambda x: x["errors"] == [], SLOW, "errors gone one slow cycle after recovery")
check(healed["docker"]["total"] == 12 and healed["services"] is not None and healed["bandix"]["available"],
      "sections back: %r" % healed)

# The engine answers the image list with an object.
state_file("docker", "images.mode", "nonarray")
bad = wait_doc(lambda x: x["docker"] is None, SLOW, "images parse error")
check(bad["errors"] == ["docker: images parse error"], "errors %r" % bad["errors"])

check(d.stop() == 0, "exit status")
print("ok")
