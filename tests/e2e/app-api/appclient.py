"""A small app client that talks to the router as the phone does: JSON-RPC
posted to the web server's /ubus endpoint on the LAN address (standard
library only). A call's result is [STATUS] or [STATUS, DATA]; the app API's
own replies arrive as status 0 with its envelope as DATA."""

import http.client
import json
import os

NULL_SESSION = "0" * 32
HOST = "192.168.1.1"
PORT = int(os.environ.get("ORV_SIM_HTTP_PORT", "80"))
API = "orvane-app-api"


class RpcError(Exception):
    """A JSON-RPC error (code -32xxx) instead of a result."""

    def __init__(self, code, message):
        super().__init__("%d %s" % (code, message))
        self.code = code


def post(body, host=HOST, port=PORT, timeout=60):
    """Raw POST of body (bytes) to /ubus -> (HTTP status, decoded reply)."""
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request("POST", "/ubus", body, {"Content-Type": "application/json"})
        r = conn.getresponse()
        return r.status, json.loads(r.read())
    finally:
        conn.close()


class App:
    def __init__(self, host=HOST, port=PORT):
        self.host, self.port = host, port
        self.sid = NULL_SESSION  # the router session the calls run under
        self.next_id = 1
        self.tokens = {}

    def rpc(self, method, params):
        req = {"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params}
        self.next_id += 1
        _, reply = post(json.dumps(req).encode(), self.host, self.port)
        if "error" in reply:
            raise RpcError(reply["error"]["code"], reply["error"]["message"])
        return reply["result"]

    def call(self, obj, method, args=None):
        """-> (status, data or None)."""
        result = self.rpc("call", [self.sid, obj, method, args or {}])
        return result[0], (result[1] if len(result) > 1 else None)

    def session_login(self, user, password, timeout=None):
        """Router session login with the null session; -> status."""
        args = {"username": user, "password": password}
        if timeout is not None:
            args["timeout"] = timeout
        status, data = self.call("session", "login", args)
        if status == 0:
            self.sid = data["ubus_rpc_session"]
            self.acls = data["acls"]
        return status

    def api(self, method, args=None):
        """One app API method -> its reply envelope."""
        status, data = self.call(API, method, args)
        if status != 0 or not isinstance(data, dict):
            raise AssertionError("%s %s: status %d" % (API, method, status))
        return data

    # the app's own session, kept like the phone keeps it
    def login(self, user, password, device_name, client_ip="192.168.1.100"):
        r = self.api("login", {"username": user, "password": password,
                               "device_name": device_name, "client_ip": client_ip})
        if r.get("ok"):
            self.tokens = r
        return r

    def authed(self, method, args=None):
        return self.api(method, dict(args or {}, access_token=self.tokens.get("access_token", "")))

    def refresh(self):
        r = self.api("refresh", {"device_id": self.tokens.get("device_id", ""),
                                 "refresh_token": self.tokens.get("refresh_token", "")})
        if r.get("ok"):
            self.tokens = r
        return r

    def logout(self):
        return self.api("logout", {"device_id": self.tokens.get("device_id", ""),
                                   "refresh_token": self.tokens.get("refresh_token", "")})
