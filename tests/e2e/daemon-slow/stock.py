"""The descriptors the package ships for the platform's stock services, on
the simulated router in place of the test descriptors: each loads without a
warning, a service whose init script is installed shows whether procd runs
one of its instances, and one whose script is missing is left out."""

import glob
import os
import shutil

from slowlib import Daemon, check, configure, state_file, wait_doc

DIST = "/usr/share/orvane-daemon/probes.d"
SHIPPED = os.path.join(os.environ["ORV_SOURCE_DIR"], "orvane-daemon", "probes.d")

for f in glob.glob(os.path.join(DIST, "*.json")):
    os.unlink(f)
for f in glob.glob(os.path.join(SHIPPED, "*.json")):
    shutil.copy(f, DIST)
# The sim's hook installs dnsmasq, dropbear and odhcpd; uhttpd stays missing.
for name in ("network", "rpcd", "cron", "log", "sysntpd", "firewall"):
    shutil.copy("/etc/init.d/dnsmasq", "/etc/init.d/" + name)

configure(interval=1)
d = Daemon()
doc = wait_doc(lambda x: x["services"] is not None, 40, "first document")
svc = doc["services"]
check(doc["errors"] == [], "errors %r" % doc["errors"])
want = {"dnsmasq": True, "dropbear": True, "odhcpd": False, "netifd": True, "rpcd": True,
        "cron": True, "log": True, "sysntpd": True}
check({k: v["running"] for k, v in svc.items() if k != "firewall"} == want, "services %r" % svc)
check(all(v.get("title") for v in svc.values()), "every service has a title: %r" % svc)
# An exec probe always lists its service; nftables is not on the sim.
check(svc.get("firewall", {}).get("running") in (True, False), "firewall listed: %r" % svc)

# procd's view changes: the service, not the instance name, is what counts.
state_file("service", "list.json", {"network": {"instances": {"instance1": {"running": False}}},
                                    "log": {"instances": {"instance1": {"running": False},
                                                          "instance2": {"running": True}}}})
doc = wait_doc(lambda x: x["services"]["netifd"]["running"] is False, 25, "netifd stopped")
check(doc["services"]["log"]["running"] is True and doc["services"]["dnsmasq"]["running"] is False,
      "services %r" % doc["services"])
check(d.stop() == 0, "exit status")
print("ok")
