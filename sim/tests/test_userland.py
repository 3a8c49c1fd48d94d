#!/usr/bin/python3
"""scripts/openwrt-userland refuses archives it cannot vouch for: a missing
one is named with the folder it looked in, a changed one by its sum, and
neither touches the built userland."""

import os
import shutil
import subprocess
import tempfile
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(TOP, "scripts", "openwrt-userland")
STAMP = os.path.join(TOP, "build", "openwrt", "stamp")


def stamp():
    try:
        return os.stat(STAMP).st_mtime_ns
    except FileNotFoundError:
        return None


class UserlandTest(unittest.TestCase):
    def run_with(self, src):
        before = stamp()
        p = subprocess.run([SCRIPT], env=dict(os.environ, ORV_OPENWRT_SRC=src),
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(stamp(), before)
        return p

    def test_missing_archive(self):
        with tempfile.TemporaryDirectory() as d:
            p = self.run_with(d)
        self.assertEqual(p.returncode, 1)
        self.assertIn("missing archive libubox.tar.gz (looked in %s" % d, p.stderr)

    def test_changed_archive(self):
        real = os.environ.get("ORV_OPENWRT_SRC", os.path.join(TOP, "..", "shared", "openwrt"))
        if not os.path.isfile(os.path.join(real, "libubox.tar.gz")):
            self.skipTest("no archives in " + real)
        with tempfile.TemporaryDirectory() as d:
            for name in os.listdir(real):
                shutil.copy(os.path.join(real, name), d)
            path = os.path.join(d, "ubus.tar.gz")
            os.chmod(path, 0o644)
            with open(path, "ab") as f:
                f.write(b"\0")
            p = self.run_with(d)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr, r"ubus\.tar\.gz: sha256 [0-9a-f]{64}, expected eb0651b0")


if __name__ == "__main__":
    unittest.main()
