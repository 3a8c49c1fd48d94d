#!/usr/bin/python3
"""The router's bus, on the router: the object modules' services answer on
the real ubusd through sim-provider in every form a test may ask for, and
the root account logs in through rpcd and uhttpd with its shadow password."""

import json
import os
import subprocess
import time
import unittest
import urllib.request

NULL = "0" * 32
PASSWORD = os.environ.get("ORV_SIM_ROOT_PASSWORD", "orvane-sim")
STATE = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "simtest")


def ubus(*args, limit=30):
    p = subprocess.run(["ubus", *args], capture_output=True, text=True, timeout=limit)
    return p.returncode, p.stdout, p.stderr


def rpc(params, method="call"):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params}).encode()
    port = os.environ.get("ORV_SIM_HTTP_PORT", "80")
    with urllib.request.urlopen("http://127.0.0.1:%s/ubus" % port, body, timeout=30) as r:
        return json.loads(r.read())


class ProviderTest(unittest.TestCase):
    def test_replies_and_statuses(self):
        # (method, args, exit status of the real tool, its stdout as JSON or None)
        cases = [
            ("echo", {"a": 1, "s": "x\u00e9"}, 0, {"a": 1, "s": "x\u00e9"}),
            ("empty", {}, 0, {}),
            ("noreply", {}, 0, None),
            ("fail", {"code": 6}, 256 - 6, None),
            ("fail", {"code": 3}, 256 - 3, None),
            ("replythenerr", {}, 256 - 4, {"x": "y"}),
            ("crash", {}, 256 - 9, None),
        ]
        for method, args, status, reply in cases:
            with self.subTest(method=method, args=args):
                rc, out, _ = ubus("call", "simtest", method, json.dumps(args))
                self.assertEqual(rc, status)
                self.assertEqual(json.loads(out) if out.strip() else None, reply)

    def test_unknown_method_and_state_across_calls(self):
        rc, _, err = ubus("call", "simtest", "nosuch")
        self.assertEqual(rc, 256 - 3, err)
        counts = [json.loads(ubus("call", "simtest", "count")[1])["count"] for _ in range(2)]
        self.assertEqual(counts[1], counts[0] + 1)

    def test_hang_ends_at_the_callers_limit(self):
        t0 = time.monotonic()
        rc, _, err = ubus("-t", "1", "call", "simtest", "sleep", '{"seconds": 30}')
        self.assertEqual(rc, 256 - 7, err)
        self.assertLess(time.monotonic() - t0, 20)
        # the bus still answers while the handler sleeps on
        self.assertEqual(ubus("call", "simtest", "empty")[0], 0)

    def test_objects_listed_with_their_methods(self):
        rc, out, _ = ubus("-v", "list", "simtest")
        self.assertEqual(rc, 0)
        self.assertIn('"echo":{}', out.replace(" ", "").replace("\t", ""))


class LoginTest(unittest.TestCase):
    def test_root_login_through_rpcd_and_uhttpd(self):
        r = rpc([NULL, "session", "login", {"username": "root", "password": "wrong"}])
        self.assertEqual(r["result"], [6])
        r = rpc([NULL, "session", "login", {"username": "root", "password": PASSWORD}])
        self.assertEqual(r["result"][0], 0)
        sid = r["result"][1]["ubus_rpc_session"]
        self.assertEqual(rpc([sid, "simtest", "echo", {"k": 1}])["result"][0], 0)
        # the null session reaches no service of the router
        self.assertEqual(rpc([NULL, "simtest", "echo", {}])["error"]["code"], -32002)


if __name__ == "__main__":
    unittest.main()
