#!/usr/bin/env python3
"""The /ubus endpoint on the simulated router (run inside sim/router): the
JSON-RPC rules, results, session access from the ACL groups, the session
argument, idle timers, and clients that misbehave."""

import http.client
import json
import os
import socket
import subprocess
import time
import unittest

SIM = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NULL = "0" * 32
LOG = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "uhttpd", "uhttpd.log")

ACL = {
    # merged with the groups of the same name in the other files
    "unauthenticated": {"read": {"ubus": {"simtest": ["*"], "simplug": ["get"]}}},
    "sim-viewer": {"read": {"ubus": {"simtest": ["echo", "count"], "simplug": ["get"]},
                            "uci": ["network"]},
                   "write": {"ubus": {"simtest": ["fail"]}, "uci": ["network"]}},
    "sim-hidden": {"read": {"ubus": {"simtest": ["rich"]}}},
}

LOGIN = """
config login
	option username 'viewer'
	option password '$p$viewer'
	list read 'sim-*'
	list read 'unauthenticated'
	list read '!sim-hidden'
	list write 'sim-viewer'

config login
	option username 'nobody'
	list read '*'
"""

PLUGIN = """#!/bin/sh
case "$1" in
list) echo '{"get": {"name": "str", "count": 32, "flag": true, "small": 8, "tbl": {}, "arr": []}}' ;;
call) cat ;;
esac
"""


def setUpModule():
    with open("/usr/share/rpcd/acl.d/simtest.json", "w") as f:
        json.dump(ACL, f)
    with open("/etc/config/rpcd", "a") as f:
        f.write(LOGIN)
    accounts = os.path.join(os.environ["ORV_SIM_STATE"], "session", "accounts.json")
    with open(accounts) as f:
        users = json.load(f)
    users.update(viewer="viewpass", nobody="nopass")
    with open(accounts, "w") as f:
        json.dump(users, f)
    path = "/usr/libexec/rpcd/simplug"
    with open(path, "w") as f:
        f.write(PLUGIN)
    os.chmod(path, 0o755)


def post(body, host="127.0.0.1", port=80, headers=None):
    """-> (HTTP status, parsed reply)."""
    conn = http.client.HTTPConnection(host, port, timeout=60)
    try:
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        conn.request("POST", "/ubus", data, headers or {})
        r = conn.getresponse()
        return r.status, json.loads(r.read())
    finally:
        conn.close()


def rpc(method, params=None, rid=1, **kw):
    req = {"jsonrpc": "2.0", "id": rid, "method": method}
    if params is not None:
        req["params"] = params
    return post(req, **kw)[1]


def call(sid, obj, method, args=None):
    return rpc("call", [sid, obj, method, {} if args is None else args])


def err(reply):
    return reply.get("error", {}).get("code")


def login(user, password, **extra):
    r = call(NULL, "session", "login", dict(username=user, password=password, **extra))
    return r["result"]


def session_expires(sid):
    out = subprocess.run(["ubus", "call", "session", "list"], capture_output=True, text=True,
                         timeout=30, check=True).stdout
    entry = json.loads(out)["sessions"].get(sid)
    return entry and entry["expires"]


class EndpointTest(unittest.TestCase):
    def test_call_results_and_the_session_argument(self):
        r = call(NULL, "simtest", "echo", {"a": 1, "s": "x"})
        self.assertEqual(r, {"jsonrpc": "2.0", "id": 1,
                             "result": [0, {"a": 1, "s": "x", "ubus_rpc_session": NULL}]})
        r = call(NULL, "simplug", "get", {"name": "n"})
        self.assertEqual(r["result"], [0, {"name": "n", "ubus_rpc_session": NULL}],
                         "an exec plugin gets the session too")
        cases = [("noreply", {}, [0]), ("fail", {"code": 4}, [4]), ("fail", {"code": 6}, [6]),
                 ("replythenerr", {}, [4, {"x": "y"}]), ("nosuch", {}, [3])]
        for method, args, result in cases:
            with self.subTest(method=method, args=args):
                self.assertEqual(call(NULL, "simtest", method, args)["result"], result)
        # the caller may not choose the session its call runs under
        r = call(NULL, "simtest", "echo", {"ubus_rpc_session": "f" * 32})
        self.assertEqual((err(r), r["id"]), (-32602, 1))

    def test_access_denied_and_object_not_found(self):
        root = login("root", os.environ.get("ORV_SIM_ROOT_PASSWORD", "orvane-sim"))[1]
        sid = root["ubus_rpc_session"]
        cases = [
            (NULL, "session", "destroy", -32002),     # not granted to the null session
            (NULL, "simplug", "other", -32002),
            (NULL, "nosuchobj", "x", -32002),         # access is asked first
            ("f" * 32, "simtest", "echo", -32002),    # unknown session
            ("", "simtest", "echo", -32002),
            (sid, "nosuchobj", "x", -32000),
        ]
        for s, obj, method, code in cases:
            with self.subTest(obj=obj, method=method):
                self.assertEqual(err(call(s, obj, method)), code)
        self.assertEqual(call(sid, "simtest", "echo")["result"][0], 0, "root holds superuser")

    def test_protocol_errors(self):
        huge = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "list",
                           "params": [NULL, "x" * 70000]}).encode()
        cases = [
            (b"not json", -32700), (b"", -32700), (b"{\"jsonrpc\":", -32700),
            (b"\xff\xfe", -32700), (huge, -32700), (b"[" * 60000, -32700),
            (b"42", -32600), (b"null", -32600), (b"\"call\"", -32600), (b"[]", -32600),
            ({"jsonrpc": "1.0", "id": 5, "method": "list"}, -32700),
            ({"id": 5, "method": "list"}, -32700),
            ({"jsonrpc": "2.0", "id": 5, "method": 7}, -32600),
            ({"jsonrpc": "2.0", "id": 5}, -32600),
            ({"jsonrpc": "2.0", "id": 5, "method": "exec"}, -32601),
            ({"jsonrpc": "2.0", "id": 5, "method": "call"}, -32602),
            ({"jsonrpc": "2.0", "id": 5, "method": "call", "params": {}}, -32602),
            ({"jsonrpc": "2.0", "id": 5, "method": "call", "params": [NULL, "simtest", "echo"]},
             -32602),
            ({"jsonrpc": "2.0", "id": 5, "method": "call", "params": [1, "simtest", "echo", {}]},
             -32602),
            ({"jsonrpc": "2.0", "id": 5, "method": "call",
              "params": [NULL, "simtest", "echo", []]}, -32602),
            ({"jsonrpc": "2.0", "id": 5, "method": "list", "params": "simtest"}, -32602),
            ({"jsonrpc": "2.0", "id": 5, "method": "list", "params": [NULL, 3]}, -32602),
        ]
        for body, code in cases:
            with self.subTest(body=body if not isinstance(body, bytes) else body[:30]):
                status, reply = post(body)
                self.assertEqual(status, 200)
                self.assertEqual(reply["error"]["code"], code)
                # a request that is not a well-formed 2.0 request has no id to echo
                want_id = 5 if code in (-32601, -32602) or (code == -32600 and isinstance(body, dict)) \
                    else None
                self.assertEqual(reply["id"], want_id)

    def test_batch_answers_each_request_in_order(self):
        status, reply = post([
            {"jsonrpc": "2.0", "id": "a", "method": "call", "params": [NULL, "simtest", "noreply", {}]},
            7,
            {"jsonrpc": "2.0", "id": ["b"], "method": "call", "params": [NULL, "session", "destroy", {}]},
            {"jsonrpc": "2.0", "method": "list", "params": [NULL, "simplug"]},
        ])
        self.assertEqual(status, 200)
        self.assertEqual([(x["id"], x.get("result", x.get("error", {}).get("code"))) for x in reply[:3]],
                         [("a", [0]), (None, -32600), (["b"], -32002)])
        self.assertIn("simplug", reply[3]["result"])

    def test_list_forms(self):
        names = rpc("list")["result"]
        self.assertEqual(names, sorted(names))
        self.assertLessEqual({"session", "simtest", "simplug"}, set(names))
        self.assertEqual(rpc("list", [])["result"], {})
        self.assertEqual(rpc("list", [NULL])["result"], {})
        self.assertEqual(rpc("list", [NULL, "simplug"])["result"],
                         {"simplug": {"get": {"name": "string", "count": "number", "flag": "boolean",
                                              "small": "boolean", "tbl": "object", "arr": "array"}}})
        both = rpc("list", [NULL, "sim*", "nosuch"])["result"]
        self.assertEqual(sorted(both), ["simplug", "simtest"])
        self.assertEqual(both["simtest"]["echo"], {})

    def test_login_acls_and_grants(self):
        code, reply = login("viewer", "viewpass")
        self.assertEqual(code, 0)
        acls = reply["acls"]
        self.assertEqual(acls["access-group"], {"sim-viewer": ["read", "write"],
                                                "unauthenticated": ["read"]})
        self.assertEqual(acls["uci"], {"network": ["read", "write"]})
        self.assertEqual(acls["ubus"]["simtest"], ["echo", "count", "fail", "*"])
        self.assertEqual(list(acls["ubus"]), sorted(acls["ubus"]))
        self.assertEqual(reply["data"], {"username": "viewer"})
        sid = reply["ubus_rpc_session"]
        self.assertEqual(call(sid, "simtest", "count")["result"][0], 0)
        self.assertEqual(err(call(sid, "session", "destroy")), -32002)
        self.assertEqual(login("viewer", "wrong"), [6])
        self.assertEqual(login("ghost", "x"), [6], "no account, no login section")
        self.assertEqual(login("nobody", "nopass")[0], 0)
        self.assertEqual(call(NULL, "session", "login", {"username": "viewer"})["result"], [2])

        # !sim-hidden leaves rich to the groups that grant it: only the null
        # session's simtest "*"; a fresh table without it shows the denial.
        with open("/usr/share/rpcd/acl.d/simtest.json", "w") as f:
            json.dump({k: v for k, v in ACL.items() if k != "unauthenticated"}, f)
        try:
            sid = login("viewer", "viewpass")[1]["ubus_rpc_session"]
            self.assertEqual(err(call(sid, "simtest", "rich")), -32002)
            self.assertEqual(err(call(NULL, "simtest", "echo")), -32002)
        finally:
            with open("/usr/share/rpcd/acl.d/simtest.json", "w") as f:
                json.dump(ACL, f)

    def test_use_restarts_the_idle_timer_and_expiry_denies(self):
        sid = login("viewer", "viewpass", timeout=30)[1]["ubus_rpc_session"]
        deadline = time.monotonic() + 30
        while session_expires(sid) > 28 and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertLessEqual(session_expires(sid), 28)
        self.assertEqual(call(sid, "simtest", "echo")["result"][0], 0)
        self.assertGreaterEqual(session_expires(sid), 29)

        # waiting without using it (the list does not count as a use)
        sid = login("viewer", "viewpass", timeout=1)[1]["ubus_rpc_session"]
        deadline = time.monotonic() + 30
        while session_expires(sid) is not None and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(err(call(sid, "simtest", "echo")), -32002)

    def test_lan_address_and_keep_alive(self):
        conn = http.client.HTTPConnection("192.168.1.1", 80, timeout=60)
        try:
            for i in range(2):
                conn.request("POST", "/ubus", json.dumps({"jsonrpc": "2.0", "id": i, "method": "list"}))
                r = conn.getresponse()
                self.assertEqual((r.status, r.getheader("Content-Type")), (200, "application/json"))
                self.assertEqual(json.loads(r.read())["id"], i)
            conn.request("GET", "/ubus")
            r = conn.getresponse()
            r.read()
            self.assertEqual(r.status, 400)
            conn.request("POST", "/other", b"{}")
            r = conn.getresponse()
            r.read()
            self.assertEqual(r.status, 404)
        finally:
            conn.close()


class BadClientTest(unittest.TestCase):
    """A second endpoint with a 2 s network timeout."""

    PORT = 8081

    @classmethod
    def setUpClass(cls):
        cls.errlog = open(os.path.join(os.environ["ORV_SIM_STATE"], "uhttpd-test.log"), "w+")
        cls.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(SIM, "bin", "uhttpd"), "-f",
                                     "-p", "127.0.0.1:%d" % cls.PORT, "-T", "2"],
                                    stdin=subprocess.DEVNULL, stderr=cls.errlog)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", cls.PORT), timeout=1).close()
                return
            except OSError:
                time.sleep(0.1)
        raise AssertionError("endpoint did not come up")

    @classmethod
    def tearDownClass(cls):
        cls.proc.terminate()
        cls.proc.wait(timeout=30)
        cls.errlog.seek(0)
        log = cls.errlog.read()
        cls.errlog.close()
        assert "Traceback" not in log, log

    def closed_by_server(self, sock):
        """Waits (generously) for the server to end the connection."""
        sock.settimeout(30)
        try:
            while sock.recv(4096):
                pass
        except ConnectionResetError:
            pass
        return True

    def test_stalled_and_dripping_clients_are_cut_off(self):
        stalled = socket.create_connection(("127.0.0.1", self.PORT))
        stalled.sendall(b"POST /ubus HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"jsonrpc\"")
        drip = socket.create_connection(("127.0.0.1", self.PORT))
        started = time.monotonic()
        for c in b"POST /ubus HTTP/1.1\r\nX-Slow: " + b"a" * 40:
            try:
                drip.sendall(bytes([c]))
            except OSError:
                break
            # others are served meanwhile
            if c == ord("/"):
                self.assertEqual(rpc("list", port=self.PORT)["id"], 1)
            time.sleep(0.1)
        self.assertTrue(self.closed_by_server(stalled))
        self.assertTrue(self.closed_by_server(drip))
        self.assertLess(time.monotonic() - started, 60)
        stalled.close()
        drip.close()
        self.assertEqual(rpc("list", port=self.PORT)["id"], 1)

    def test_oversized_body_is_refused_without_reading_it(self):
        s = socket.create_connection(("127.0.0.1", self.PORT))
        s.sendall(b"POST /ubus HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n{")
        s.settimeout(30)
        data = b""
        while b"\r\n\r\n" not in data or not data.rstrip().endswith(b"}"):
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
        s.close()
        self.assertIn(b"200 OK", data.split(b"\r\n")[0])
        self.assertIn(b'"code":-32700', data)
        self.assertIn(b"Connection: close", data)

    def test_chunked_body(self):
        body = json.dumps({"jsonrpc": "2.0", "id": 9, "method": "list"}).encode()
        conn = http.client.HTTPConnection("127.0.0.1", self.PORT, timeout=60)
        conn.request("POST", "/ubus", iter([body[:10], body[10:]]),
                     headers={"Transfer-Encoding": "chunked"}, encode_chunked=True)
        r = conn.getresponse()
        self.assertEqual(json.loads(r.read())["id"], 9)
        conn.close()


class LogTest(unittest.TestCase):
    """Runs last (classes go in name order): what the other tests left in the log."""

    def test_no_crash_and_no_secrets_in_the_log(self):
        with open(LOG) as f:
            log = f.read()
        self.assertNotIn("Traceback", log)
        self.assertNotIn("viewpass", log)


if __name__ == "__main__":
    unittest.main(verbosity=2)
