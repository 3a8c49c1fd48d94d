#!/usr/bin/python3
"""sim/router seen from the host: exit status and streams pass through,
setup hooks run, and nothing is left behind."""

import os
import subprocess
import tempfile
import unittest

SIM = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROUTER = os.path.join(SIM, "router")

# Paths the router makes writable; none of them may change on the host.
PATHS = ["/etc/config", "/etc/orvane-app-api", "/etc/crontabs", "/etc/init.d/simtest",
         "/etc/hotplug.d/usb", "/usr/libexec/rpcd", "/usr/share/rpcd", "/usr/share/tarvex",
         "/tmp/.uci", "/tmp/sysinfo", "/tmp/dhcp.leases", "/tmp/simtest-new", "/var/run/sim",
         "/var/run/simtest"]


def snapshot(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    listing = sorted(os.listdir(path)) if os.path.isdir(path) else None
    return (st.st_mode, st.st_size, st.st_mtime_ns, listing)


class RouterTest(unittest.TestCase):
    def router(self, *cmd, env=None, input=None):
        return subprocess.run([ROUTER, *cmd], capture_output=True, text=True, timeout=60,
                              input=input, env=dict(os.environ, **(env or {})))

    def test_status_streams_and_stdin_pass_through(self):
        p = self.router("sh", "-c", "cat; echo out; echo err >&2; exit 7", input="in\n")
        self.assertEqual((p.returncode, p.stdout, p.stderr), (7, "in\nout\n", "err\n"))

    def test_host_unchanged_and_no_process_left(self):
        before = {p: snapshot(p) for p in PATHS}
        # Unique to this run: another checkout's tests may be running too.
        marker = "simtest-stray-%d" % os.getpid()
        with tempfile.TemporaryDirectory() as real:
            script = f"""set -e
mkdir -p {' '.join(p for p in PATHS if '.' not in os.path.basename(p) or p.endswith('.uci'))}
echo x > /etc/config/simtest; echo lease > /tmp/dhcp.leases; touch /tmp/sysinfo/model
echo reached > {real}/from-inside
sh -c 'sleep 1000; : {marker}' &
sleep 0.2
"""
            p = self.router("sh", "-c", script)
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            with open(os.path.join(real, "from-inside")) as f:
                self.assertEqual(f.read(), "reached\n")
        self.assertEqual({p: snapshot(p) for p in PATHS}, before)
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    self.assertNotIn(marker.encode(), f.read())
            except OSError:
                pass

    def test_hooks_run_in_name_order_before_the_command(self):
        with tempfile.TemporaryDirectory() as hooks:
            for name, body in [("20-b.sh", "echo b >> $ORV_SIM_STATE/order; echo hook-noise"),
                               ("10-a.sh", "echo a:$ORV_SIM:$(id -u) >> $ORV_SIM_STATE/order"),
                               ("15-off.sh", "echo off >> $ORV_SIM_STATE/order")]:
                path = os.path.join(hooks, name)
                with open(path, "w") as f:
                    f.write("#!/bin/sh\n" + body + "\n")
                os.chmod(path, 0o644 if "off" in name else 0o755)
            p = self.router("cat", "/var/run/sim/order", env={"ORV_SIM_ROUTER_D": hooks})
            self.assertEqual((p.returncode, p.stdout), (0, "a:1:0\nb\n"))
            with open(os.path.join(hooks, "30-fail.sh"), "w") as f:
                f.write("#!/bin/sh\nexit 1\n")
            os.chmod(os.path.join(hooks, "30-fail.sh"), 0o755)
            p = self.router("echo", "not reached", env={"ORV_SIM_ROUTER_D": hooks})
            self.assertNotEqual(p.returncode, 0)
            self.assertEqual(p.stdout, "")
            self.assertIn("30-fail.sh", p.stderr)


if __name__ == "__main__":
    unittest.main()
