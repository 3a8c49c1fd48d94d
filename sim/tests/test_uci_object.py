#!/usr/bin/env python3
"""rpcd's `uci` object of the simulated router, called as programs call it:
replies, session staging, the uci ACL and apply with rollback."""

import json
import os
import re
import subprocess
import unittest

PASSWORD = os.environ.get("ORV_SIM_ROOT_PASSWORD", "orvane-sim")
ACL = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "uci", "acl.json")


def ubus(method, args=None, obj="uci"):
    """-> (reply or None, exit status, stderr)."""
    p = subprocess.run(["ubus", "call", obj, method, json.dumps(args or {})],
                       capture_output=True, text=True, timeout=30)
    return (json.loads(p.stdout) if p.stdout.strip() else None), p.returncode, p.stderr


def login():
    reply, rc, _ = ubus("login", {"username": "root", "password": PASSWORD}, obj="session")
    assert rc == 0, rc
    return reply["ubus_rpc_session"]


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


CONFIG = """
config interface 'lan'
\toption proto 'static'
\tlist dns '1.1.1.1'

config route
\toption target '10.0.0.0/8'
"""


class UciObjectTest(unittest.TestCase):
    def setUp(self):
        write("/etc/config/simtest", CONFIG)
        self.sid = login()

    def tearDown(self):
        for p in (ACL, "/etc/config/simtest"):
            try:
                os.unlink(p)
            except FileNotFoundError:
                pass

    def test_reads(self):
        self.assertIn("simtest", ubus("configs")[0]["configs"])
        whole = ubus("get", {"config": "simtest"})[0]["values"]
        route = [v for v in whole.values() if v[".type"] == "route"][0]
        self.assertEqual(whole["lan"], {".anonymous": False, ".type": "interface", ".name": "lan",
                                        ".index": 0, "proto": "static", "dns": ["1.1.1.1"]})
        self.assertEqual((route[".anonymous"], route[".index"]), (True, 1))
        self.assertRegex(route[".name"], r"^cfg02[0-9a-f]{4}$")
        one = ubus("get", {"config": "simtest", "section": "@route[0]"})[0]["values"]
        self.assertEqual(one[".name"], route[".name"])
        self.assertNotIn(".index", one)
        self.assertEqual(ubus("get", {"config": "simtest", "section": "lan", "option": "dns"})[0],
                         {"value": ["1.1.1.1"]})
        self.assertEqual(ubus("get", {"config": "simtest", "section": "nosuch"})[:2], (None, 0))
        _, rc, err = ubus("get", {"config": "nosuchcfg"})
        self.assertEqual(rc, 252)
        self.assertIn("(Not found)", err)

    def test_session_staging_and_changes(self):
        s = {"ubus_rpc_session": self.sid, "config": "simtest"}
        self.assertEqual(ubus("set", dict(s, section="lan", values={"proto": "dhcp", "mtu": 1500,
                                                                   "auto": True,
                                                                   "dns": ["9.9.9.9"]}))[1], 0)
        add, rc, _ = ubus("add", dict(s, type="route", values={"target": "192.0.2.0/24"}))
        self.assertEqual(rc, 0)
        self.assertRegex(add["section"], r"^cfg03[0-9a-f]{4}$")
        self.assertEqual(ubus("add", dict(s, type="interface", name="wwan"))[0], {"section": "wwan"})
        self.assertEqual(ubus("delete", dict(s, section="@route[0]"))[1], 0)
        changes = ubus("changes", s)[0]["changes"]
        self.assertEqual(changes[:5], [["set", "lan", "proto", "dhcp"], ["set", "lan", "mtu", "1500"],
                                       ["set", "lan", "auto", "1"], ["remove", "lan", "dns"],
                                       ["list-add", "lan", "dns", "9.9.9.9"]])
        self.assertEqual(changes[5:7], [["add", add["section"], "route"],
                                        ["set", add["section"], "target", "192.0.2.0/24"]])
        self.assertEqual(changes[7][0], "set")
        self.assertEqual(changes[8][0], "remove")
        # The session sees its changes, the shared area does not.
        mine = ubus("get", dict(s, section="lan", option="proto"))[0]
        shared = ubus("get", {"config": "simtest", "section": "lan", "option": "proto"})[0]
        self.assertEqual((mine, shared), ({"value": "dhcp"}, {"value": "static"}))
        self.assertEqual(ubus("changes", {"config": "simtest"})[0], {"changes": []})
        _, rc, _ = ubus("set", dict(s, section="nosuch", values={"a": "1"}))
        self.assertEqual(rc, 252)
        _, rc, _ = ubus("set", dict(s, section="lan", values={"bad-name": "1"}))
        self.assertEqual(rc, 254)
        self.assertEqual(ubus("revert", s)[1], 0)
        self.assertEqual(ubus("changes", s)[0], {"changes": []})

    def test_acl_and_sessions(self):
        s = {"ubus_rpc_session": self.sid, "config": "simtest", "section": "lan",
             "values": {"proto": "dhcp"}}
        write(ACL, json.dumps({"root": {"read": ["*"], "write": ["network"]}}))
        _, rc, err = ubus("set", s)
        self.assertEqual(rc, 250)
        self.assertIn("(Permission denied)", err)
        self.assertEqual(ubus("get", {"ubus_rpc_session": self.sid, "config": "simtest"})[1], 0)
        os.unlink(ACL)
        _, rc, _ = ubus("set", dict(s, ubus_rpc_session="0" * 32))
        self.assertEqual(rc, 250)
        self.assertEqual(ubus("set", s)[1], 0)

    def test_apply_rollback_and_confirm(self):
        s = {"ubus_rpc_session": self.sid}
        with open("/etc/config/simtest", "rb") as f:
            before = f.read()
        _, rc, _ = ubus("apply", dict(s, rollback=True, timeout=30))
        self.assertEqual(rc, 251, "nothing staged: No response")
        ubus("set", dict(s, config="simtest", section="lan", values={"proto": "dhcp"}))
        self.assertEqual(ubus("apply", dict(s, rollback=True, timeout=30))[1], 0)
        with open("/etc/config/simtest", "rb") as f:
            self.assertIn(b"'dhcp'", f.read())
        other = login()
        self.assertEqual(ubus("confirm", {"ubus_rpc_session": other})[1], 250)
        self.assertEqual(ubus("revert", dict(s, config="simtest"))[1], 250)
        self.assertEqual(ubus("rollback", s)[1], 0)
        with open("/etc/config/simtest", "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(ubus("changes", dict(s, config="simtest"))[0]["changes"],
                         [["set", "lan", "proto", "dhcp"]])
        self.assertEqual(ubus("confirm", s)[1], 251, "nothing pending: No response")
        self.assertEqual(ubus("apply", dict(s, rollback=True, timeout=30))[1], 0)
        self.assertEqual(ubus("confirm", s)[1], 0)
        self.assertEqual(ubus("rollback", s)[1], 251)
        with open("/etc/config/simtest", "rb") as f:
            self.assertTrue(re.search(rb"option proto 'dhcp'", f.read()))


if __name__ == "__main__":
    unittest.main()
