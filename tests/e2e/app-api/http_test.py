"""The app API as the phone reaches it: JSON-RPC over HTTP to the router's
/ubus endpoint, under the access rules of the package's ACL file."""

import json
import os
import subprocess
import time

from appapi import PASSWORD, Telemetry, check, error_of, finish, sessions
from appclient import API, NULL_SESSION, App, RpcError, post


def rpc_error(fn):
    try:
        fn()
    except RpcError as e:
        return e.code
    return None




# ---- the access rules the router applies --------------------------------

with open(os.path.join(os.environ["ORV_SOURCE_DIR"], "openwrt/orvane/files/orvane-app-api.acl.json")) as a, \
        open("/usr/share/rpcd/acl.d/orvane-app-api.json") as b:
    check(json.load(a) == json.load(b), "the endpoint works with the package's own ACL file")

anon = App()
methods = anon.rpc("list", [NULL_SESSION, API])[API]
check(len(methods) == 20 and "info" in methods and "cron.write" in methods,
      "list shows the twenty methods to the app")

# Without a router session: info and login work; every other method is
# reached too and answers with the app API's own token check.
info = anon.api("info")
check(info["ok"] is True and info["password_set"] is True, "info with the null session")
replies = {m: anon.api(m) for m in sorted(methods) if m not in ("info", "login")}
check(all(r.get("ok") is False for r in replies.values()),
      "the other 18 methods reach the app API and none works without a token")
want = {"status": "invalid access token", "devices": "invalid access token",
        "revoke": "invalid access token", "refresh": "invalid refresh token",
        "logout": "invalid credentials for logout"}
got = {m: error_of(replies[m]) for m in want}
check(got == {m: ("token_invalid", t) for m, t in want.items()},
      "they are behind the app's own tokens, not a router session: %s" % got)

# The null session reaches nothing else of the router.
denied = {(o, m): rpc_error(lambda o=o, m=m: anon.call(o, m))
          for o, m in (("system", "board"), ("system", "reboot"), ("service", "list"),
                       ("session", "destroy"), ("session", "list"))}
check(set(denied.values()) == {-32002}, "other objects need a router login: %s" % denied)

# ---- the phone's conversation -----------------------------------------

phone = App()
check(phone.session_login("root", "wrong") == 6, "wrong router password: [6]")
check(phone.sid == NULL_SESSION, "no session after a refused login")
check(phone.session_login("root", PASSWORD) == 0 and len(phone.sid) == 32 and
      phone.sid != NULL_SESSION, "router session login with the null session")
check(phone.acls["ubus"].get(API) == ["*"] and "superuser" in phone.acls["access-group"],
      "the login reply carries the session's acls")
check(phone.call("system", "board")[0] == 0, "root's session reaches the rest of the router")

check(phone.api("info")["ok"] is True, "info")
lg = phone.login("root", PASSWORD, "Phone over HTTP")
check(lg["ok"] is True and len(lg["refresh_token"]) == 43, "login gives the app's tokens")
bad = phone.api("login", {"username": "root", "password": "nope", "device_name": "x"})
check(error_of(bad) == ("invalid_credentials", "invalid credentials"),
      "a wrong password at the app login arrives as status 0 with ok false")

with Telemetry() as tel:
    st = phone.authed("status")
    check(st["ok"] is True and isinstance(st.get("snapshot"), dict), "status (%s)" % tel.kind)
devs = phone.authed("devices")
check(devs["ok"] is True and [d["current"] for d in devs["devices"]] == [True], "devices")
old = dict(phone.tokens)
check(phone.refresh()["ok"] is True and phone.tokens["refresh_token"] != old["refresh_token"],
      "refresh rotates the tokens")
check(phone.authed("devices")["ok"] is True, "the new access token works")

# A session argument of the caller's own is refused, not passed on.
code = rpc_error(lambda: phone.call(API, "devices", {"access_token": phone.tokens["access_token"],
                                                     "ubus_rpc_session": NULL_SESSION}))
check(code == -32602, "ubus_rpc_session in the arguments: -32602")

out = phone.logout()
check(out == {"ok": True, "api": 1}, "logout")
check(error_of(phone.authed("devices")) == ("token_invalid", "device unknown"),
      "the access token of a logged-out device")

# ---- unhappy paths --------------------------------------------------------

# An expired router session is refused by the endpoint before the app API
# sees the call; the app's tokens still work under the null session.
tablet = App()
check(tablet.login("root", PASSWORD, "Tablet")["ok"] is True, "tablet logs in")
check(tablet.session_login("root", PASSWORD, timeout=1) == 0, "a router session of 1 s")
deadline = time.monotonic() + 30
while tablet.sid in sessions() and time.monotonic() < deadline:
    time.sleep(0.2)
check(rpc_error(lambda: tablet.authed("status")) == -32002, "expired router session: -32002")
check(rpc_error(lambda: tablet.call("session", "login", {"username": "root", "password": PASSWORD}))
      == -32002, "not even a login goes through under the expired session")
tablet.sid = NULL_SESSION
check(tablet.authed("devices")["ok"] is True, "back on the null session the tokens still work")

# A device revoked by another one.
laptop = App()
check(laptop.login("root", PASSWORD, "Laptop")["ok"] is True, "laptop logs in")
r = laptop.authed("revoke", {"device_id": tablet.tokens["device_id"]})
check(r == {"ok": True, "api": 1}, "laptop revokes the tablet")
check(error_of(tablet.authed("status")) == ("device_revoked", "device revoked"),
      "a revoked device's status: device_revoked")
check(error_of(tablet.refresh()) == ("device_revoked", "device revoked"),
      "a revoked device cannot refresh")

# Malformed bodies get the endpoint's error, and it keeps serving.
for body, code in ((b"{\"jsonrpc\":\"2.0\",\"method\":\"call\",", -32700), (b"[1]", -32700),
                   (b"x" * 200000, -32700)):
    status, reply = post(body)
    got = reply[0]["error"]["code"] if isinstance(reply, list) else reply["error"]["code"]
    check(status == 200 and got == code, "malformed body %r...: %d" % (body[:12], code))
check(laptop.authed("devices")["ok"] is True, "the endpoint still serves")
finish()
