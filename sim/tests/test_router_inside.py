#!/usr/bin/python3
"""The simulated router seen from inside: network, mounts, environment."""

import json
import os
import shutil
import subprocess
import unittest

SIM = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def ip_json(*args):
    return json.loads(subprocess.run(["ip", "-j", *args], capture_output=True, text=True,
                                     check=True, timeout=10).stdout)


def counters(dev):
    base = f"/sys/class/net/{dev}/statistics/"
    with open(base + "rx_bytes") as rx, open(base + "tx_bytes") as tx:
        return int(rx.read()), int(tx.read())


class InsideTest(unittest.TestCase):
    def test_interfaces_routes_and_neighbours(self):
        addrs = {l["ifname"]: {f'{a["local"]}/{a["prefixlen"]}' for a in l["addr_info"]}
                 for l in ip_json("addr")}
        self.assertLessEqual({"10.0.0.2/24", "2001:db8:0:1::2/64"}, addrs["wan"])
        self.assertIn("192.168.1.1/24", addrs["br-lan"])
        self.assertEqual(set(os.listdir("/sys/class/net")), {"lo", "wan", "br-lan", "lan1"})
        for family, gw in (("-4", "10.0.0.1"), ("-6", "2001:db8:0:1::1")):
            routes = ip_json(family, "route", "show", "default")
            self.assertEqual([(r["gateway"], r["dev"]) for r in routes], [(gw, "wan")])
        neigh = {n["dst"]: (n["lladdr"], n["state"]) for n in ip_json("neigh", "show", "dev", "br-lan")}
        self.assertEqual(neigh, {f"192.168.1.{i}": (f"02:00:c0:a8:01:{i:02x}", ["PERMANENT"])
                                 for i in (100, 101, 102)})

    def test_traffic_crosses_the_wan(self):
        rx, tx = counters("wan")
        subprocess.run(["sim-traffic", "30000"], check=True, timeout=30)
        rx2, tx2 = counters("wan")
        self.assertGreaterEqual(rx2 - rx, 30000)
        self.assertGreaterEqual(tx2 - tx, 30000)

    def test_mounts_and_environment(self):
        with open("/proc/self/mountinfo") as f:
            mounts = {l.split()[4]: l.split(" - ")[1].split()[0] for l in f}
        self.assertEqual(mounts[os.path.realpath("/var/run")], "tmpfs")
        # A fresh tmpfs: the state dir of the stand-ins and what the setup
        # hooks put there (the engine socket, say), nothing of the host.
        self.assertIn("sim", os.listdir("/var/run"))
        self.assertEqual(os.environ["ORV_SIM"], "1")
        self.assertEqual(os.environ["ORV_SIM_STATE"], "/var/run/sim")
        # a test's wrappers, then the real OpenWrt tools, then the stand-ins
        path = os.environ["PATH"].split(":")
        self.assertEqual(path[0], os.path.join(os.environ["ORV_SIM_STATE"], "wrap"))
        self.assertEqual(path[3], os.path.join(SIM, "bin"))
        self.assertTrue(os.path.isdir("/etc/config"))
        self.assertTrue(os.path.isdir("/tmp/.uci") and os.path.isdir("/tmp/sysinfo"))
        self.assertTrue(os.path.isfile("/tmp/dhcp.leases"))
        for d in ("/etc/orvane-app-api", "/etc/crontabs", "/etc/init.d", "/etc/hotplug.d/usb",
                  "/usr/libexec/rpcd", "/usr/share/rpcd/acl.d", "/usr/share/tarvex"):
            os.makedirs(d, exist_ok=True)
            with open(os.path.join(d, "probe"), "w") as f:
                f.write("x")
        # The checkout stays the real, writable directory.
        probe = os.path.join(SIM, ".inside-probe-" + os.urandom(6).hex())
        with open(probe, "w"):
            pass
        os.unlink(probe)

    def test_real_userland_on_path_and_running(self):
        with open("/etc/config/simcheck", "w") as f:
            f.write("config box 'main'\n\toption name 'x'\n")
        subprocess.run(["uci", "set", "simcheck.main.name=y"], check=True, timeout=10)
        self.assertEqual(os.listdir("/tmp/.uci"), ["simcheck"])
        out = subprocess.run(["uci", "get", "simcheck.main.name"], capture_output=True,
                             text=True, timeout=10).stdout
        self.assertEqual(out, "y\n")
        root = os.environ["ORV_SIM_USERLAND"]
        for tool in ("uci", "ubus", "jsonfilter"):
            self.assertEqual(shutil.which(tool), os.path.join(root, "usr/bin", tool))
        running = set()
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                running.add(os.readlink("/proc/%s/exe" % pid))
            except OSError:
                pass
        for daemon in ("ubusd", "rpcd", "uhttpd"):
            self.assertIn(os.path.join(root, "usr/sbin", daemon), running)

if __name__ == "__main__":
    unittest.main()
