"""An app's life through the rpcd path: login, status, refresh, a replayed
refresh token revoking the device, logout."""

import json
import subprocess
import time

from appapi import (COMMAND, PASSWORD, Telemetry, call, check, error_of, finish, login, sessions,
                    state, ubus)

reply = call("info")
check(reply["ok"] is True and reply["password_set"] is True, "info before login: password set")

lg = login(name="Pixel\n8", ip=" 192.168.1.100 ")
check(lg["ok"] is True and len(lg["refresh_token"]) == 43, "login gives tokens")
check(set(lg["router"]) == {"name", "model", "release", "kernel", "ts"}, "login carries router info")
dev = state()["devices"][0]
check(dev["name"] == "Pixel8" and dev["last_ip"] == "192.168.1.100", "device stored sanitized")
check(dev.get("config_sid", "") != "" and dev["config_sid_exp"] > time.time() + 40000,
      "device holds a 12-hour configuration session")
check(sessions() == [dev["config_sid"]],
      "credential check session ended, configuration session kept")

with Telemetry() as tel:
    st = call("status", {"access_token": lg["access_token"]})
    check(st["ok"] is True and isinstance(st.get("snapshot"), dict),
          "status forwards the snapshot (%s)" % tel.kind)
    if tel.kind == "orvane-daemon":
        check("ts" in st["snapshot"], "snapshot is the daemon's document")
    raw = subprocess.run([COMMAND, "call", "status"],
                         input=json.dumps({"access_token": lg["access_token"]}),
                         capture_output=True, text=True).stdout
    check(raw.endswith("}\n") and raw.count("\n") == 1 and ": " not in raw[:40],
          "status reply is one compact line")
    if tel.kind == "fixed document":
        check("\\u003cfixed\\u003e \\u0026 stand-in" in raw, "snapshot strings escaped")

t0 = time.monotonic()
down = call("status", {"access_token": lg["access_token"]})
check(error_of(down) == ("data_unavailable", "daemon snapshot unavailable") and
      time.monotonic() - t0 < 5, "status with the daemon stopped")

r1 = call("refresh", {"device_id": lg["device_id"], "refresh_token": lg["refresh_token"]})
check(r1["ok"] is True and r1["refresh_token"] != lg["refresh_token"], "refresh rotates")
check(state()["devices"][0]["rot_counter"] == 1, "rotation counted")
check(call("devices", {"access_token": r1["access_token"]})["devices"][0]["current"] is True,
      "devices lists the caller")

reuse = call("refresh", {"device_id": lg["device_id"], "refresh_token": lg["refresh_token"]})
check(error_of(reuse) == ("device_revoked", "refresh token reuse detected"), "reuse detected")
again = call("refresh", {"device_id": lg["device_id"], "refresh_token": r1["refresh_token"]})
check(error_of(again) == ("device_revoked", "device revoked"), "then the device is revoked")
gate = call("status", {"access_token": r1["access_token"]})
check(error_of(gate) == ("device_revoked", "device revoked"), "access token of a revoked device")

bad = call("logout", {"device_id": lg["device_id"], "refresh_token": "nope"})
check(error_of(bad) == ("token_invalid", "invalid credentials for logout"), "logout needs a token")
out = call("logout", {"device_id": lg["device_id"], "refresh_token": r1["refresh_token"]})
check(out == {"ok": True, "api": 1}, "logout of the revoked device")
check(state()["devices"] == [], "device removed")
check(sessions() == [], "logout ended the configuration session")

wrong, _ = ubus("login", {"username": "root", "password": "wrong"})
check(error_of(wrong) == ("invalid_credentials", "invalid credentials"), "wrong password")

# rpcd: an unknown session is Not found.
p = subprocess.run(["ubus", "call", "session", "destroy", json.dumps({"ubus_rpc_session": "1" * 32})],
                   capture_output=True, text=True)
check(p.returncode == 252 and "(Not found)" in p.stderr, "destroy of an unknown session")
p = subprocess.run(["ubus", "call", "session", "login",
                    json.dumps({"username": "root", "password": PASSWORD, "timeout": 1})],
                   capture_output=True, text=True)
short = json.loads(p.stdout)
check(len(short["ubus_rpc_session"]) == 32 and short["expires"] == 1, "session with a 1 s timeout")
time.sleep(1.2)
p = subprocess.run(["ubus", "call", "session", "destroy",
                    json.dumps({"ubus_rpc_session": short["ubus_rpc_session"]})],
                   capture_output=True, text=True)
check(p.returncode == 252, "expired session is gone")
finish()
