"""The configuration methods through the rpcd path on the simulated router:
reads with secrets masked, changes staged in the device's own bus session,
apply with rollback (confirmed, and expired), refusals, and bus failures."""

import glob
import json
import os
import signal
import subprocess
import time

from appapi import COMMAND, STATE_DIR, call, check, error_of, finish, login, state

RELOGIN = "配置会话不可用，请重新登录路由器以启用配置功能"


def cfg(method, token, **args):
    args["access_token"] = token
    return call("config." + method, args)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def wait_for(cond, what, limit=30.0):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if cond():
            return True
        time.sleep(0.1)
    check(False, "waited for " + what)
    return False


lg = login(name="config-e2e")
tok = lg["access_token"]
sid = state()["devices"][0]["config_sid"]

# ---- reads -------------------------------------------------------------
net = cfg("read", tok, config="network")
check(net["ok"] and set(net["value"]) == {"lan", "wan", "@route[0]"},
      "whole network: registered sections only (%s)" % sorted(net.get("value", {})))
check(net["value"]["wan"]["password"] == "__masked__" and
      net["value"]["wan"]["username"] == "sim-user@isp.example", "wan password masked")
check("ula_prefix" not in json.dumps(net) and ".type" not in json.dumps(net),
      "unregistered sections and meta members left out")
one = cfg("read", tok, config="network", section="wan", option="password")
check(one["value"] == "__masked__" and (one["config"], one["section"], one["option"]) ==
      ("network", "wan", "password"), "one sensitive option masked, arguments echoed")
wl = cfg("read", tok, config="wireless")
check(all(v.get("key") == "__masked__" for k, v in wl["value"].items() if "ssid" in v),
      "wifi keys masked")
lst = cfg("read", tok, config="wireless", section="@wifi-iface[1]", option="network")
check(lst["value"] == "lan", "one-item list reads as its item")
check("pppoe-secret-1" not in json.dumps([net, wl]) and "wifi-secret" not in json.dumps(wl),
      "no secret in any read")
os.rename("/etc/config/fstab", "/etc/config/.fstab.away")
gone = cfg("read", tok, config="fstab")
os.rename("/etc/config/.fstab.away", "/etc/config/fstab")
check(gone["ok"] and gone["value"] == {}, "config without a file reads as {}")
check(error_of(cfg("read", tok, config="rpcd")) == ("forbidden_action", "config not registered"),
      "unregistered config refused")

# ---- write, changes, masking -------------------------------------------
before_fw = read_file("/etc/config/firewall")
w = cfg("write", tok, config="firewall", section="@zone[0]", option="input", value="DROP")
check(w["ok"] and ["set", w["changes"][0][1], "input", "DROP"] in w["changes"],
      "write stages and answers with the changes")
check(read_file("/etc/config/firewall") == before_fw, "nothing committed by a write")
check(os.path.exists("/var/run/rpcd/uci-%s/firewall" % sid), "staged in the device's session")
named = cfg("write", tok, config="firewall", section="lan", option="input", value="DROP")
check(error_of(named) == ("forbidden_action", "option not registered"),
      "a zone's own name is not an option address")
key = cfg("write", tok, config="wireless", section="@wifi-iface[0]", option="key",
          value="NewKey-2468")
check(key["ok"] and key["changes"] == [["set", "default_radio0", "key", "__masked__"]],
      "changes of a secret are masked (%s)" % key.get("changes"))
ch = cfg("changes", tok, config="wireless")
check(ch["changes"] == [["set", "default_radio0", "key", "__masked__"]] and
      "NewKey-2468" not in json.dumps(ch), "config.changes masks too")
placeholder = cfg("write", tok, config="wireless", section="@wifi-iface[0]", option="key",
                  value="__masked__")
check(error_of(placeholder) == ("bad_request", "masked placeholder rejected") and
      "detail" not in placeholder["error"], "placeholder refused, secret not echoed")
rv = cfg("revert", tok, config="wireless")
check(rv == {"ok": True, "api": 1, "reverted": "wireless"} and
      cfg("changes", tok, config="wireless")["changes"] == [], "revert drops the staged key")

# Hostile values: refused, nothing staged.
for config, section, option, value, code in [
        ("firewall", "@zone[0]; reboot", "input", "DROP", "forbidden_action"),
        ("firewall", "../@zone[0]", "input", "DROP", "forbidden_action"),
        ("../firewall", "@zone[0]", "input", "DROP", "forbidden_action"),
        ("firewall", "@zone[0]", "input", "DROP\n", "bad_request"),
        ("system", "@system[0]", "hostname", "-rf", "bad_request"),
        ("system", "@system[0]", "timezone", "UTC\n0", "bad_request"),
        ("firewall", "@zone[0]", "network", ["lan"] * 17, "bad_request"),
        ("firewall", "@zone[0]", "name", {"a": 1}, "bad_request"),
        # rpcd hands an exec plugin only the first 64 KiB of its arguments:
        # the command gets cut JSON, without the token at its end
        ("firewall", "@zone[0]", "name", "x" * 100000, "token_invalid")]:
    r = cfg("write", tok, config=config, section=section, option=option, value=value)
    check(error_of(r)[0] == code and len(json.dumps(r)) < 1000,
          "hostile write refused: %r" % ((config, section, option, str(value)[:20]),))
check(cfg("changes", tok, config="system")["changes"] == [], "nothing staged in system")
check(len(cfg("changes", tok, config="firewall")["changes"]) == 1, "nothing more staged")

# ---- add and delete ----------------------------------------------------
miss = cfg("add", tok, config="firewall", section_type="forwarding", values={"src": "lan"})
check(error_of(miss) == ("bad_request", "missing required option") and
      miss["error"].get("detail") == "dest", "add without a required option")
check(error_of(cfg("add", tok, config="firewall", section_type="forwarding")) ==
      ("bad_request", "empty values"), "add without values")
add = cfg("add", tok, config="firewall", section_type="forwarding",
          values={"src": "lan", "dest": "wan", "enabled": True})
check(add["ok"] and add["section"].startswith("cfg") and
      add["values"] == {"src": "lan", "dest": "wan", "enabled": 1}, "add stages a new section")
nd = cfg("delete", tok, config="network", section="lan")
check(error_of(nd) == ("forbidden_action", "section not deletable"), "lan is not deletable")
dl = cfg("delete", tok, config="network", section="@route[0]")
check(dl == {"ok": True, "api": 1, "deleted": "@route[0]"}, "a route may be deleted")

# ---- apply with rollback, confirmed --------------------------------------
ap = cfg("apply", tok, rollback=True, timeout=2)
check(ap == {"ok": True, "api": 1, "applied": True, "rollback": True, "timeout": 2}, "apply")
fw_applied = read_file("/etc/config/firewall")
check(b"'DROP'" in fw_applied and b"config forwarding" in fw_applied, "apply committed")
again = cfg("apply", tok, rollback=True, timeout=2)
check(error_of(again) == ("data_unavailable", RELOGIN),
      "a second rollback apply while armed is refused (Permission denied)")
cf = cfg("confirm", tok)
check(cf == {"ok": True, "api": 1, "confirmed": True}, "confirm")
t_end = time.monotonic() + 3.5
while time.monotonic() < t_end and read_file("/etc/config/firewall") == fw_applied:
    time.sleep(0.2)
check(read_file("/etc/config/firewall") == fw_applied, "confirmed change survives its timeout")
check(error_of(cfg("confirm", tok)) == ("action_failed", "uci call failed"),
      "confirm with nothing pending")

# ---- apply with rollback, expired ----------------------------------------
before_sys = read_file("/etc/config/system")
cfg("write", tok, config="system", section="@system[0]", option="hostname", value="Kestrel-New")
ap = cfg("apply", tok, timeout=2)
check(ap["ok"] and ap["rollback"] is True, "rollback is the default")
check(b"Kestrel-New" in read_file("/etc/config/system"), "applied")
wait_for(lambda: read_file("/etc/config/system") == before_sys, "file restored at the timeout")
check(read_file("/etc/config/system") == before_sys, "timer restored the old file byte for byte")
restaged = cfg("changes", tok, config="system")["changes"]
check(restaged and restaged[0][2:] == ["hostname", "Kestrel-New"], "changes staged again")
check(cfg("revert", tok, config="system")["ok"], "revert after the rollback")

# ---- bus failures --------------------------------------------------------
nf = cfg("write", tok, config="network", section="@route[7]", option="metric", value=5)
check(error_of(nf) == ("bad_request", "uci target not found") and
      nf["error"]["detail"] == "Command failed: ubus call uci set (Not found)",
      "bus failure detail without the argument (%s)" % nf["error"].get("detail"))
check(sid not in json.dumps(nf), "no session id in a failure")

# rpcd stopped: the program itself (run as rpcd would) calls rpcd's uci
# object, which never answers.
def rpcd_pid():
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(comm) as f:
                if f.read().strip() == "rpcd":
                    return int(comm.split("/")[2])
        except OSError:
            pass
    return None


pid = rpcd_pid()
os.kill(pid, signal.SIGSTOP)
try:
    t0 = time.monotonic()
    p = subprocess.run([COMMAND, "call", "config.changes"], capture_output=True, text=True,
                       input=json.dumps({"access_token": tok, "config": "network"}), timeout=120)
    took = time.monotonic() - t0
finally:
    os.kill(pid, signal.SIGCONT)
hung = json.loads(p.stdout)
check(error_of(hung) == ("action_failed", "uci call failed") and
      hung["error"]["detail"] == "Command failed: ubus call uci changes (Request timed out)" and
      took < 25, "a hung bus call is cut at its limit (%.1f s, %s)" % (took, hung["error"]))

# The configuration session keeps write access to network only.
def session_acl(method, objects):
    subprocess.run(["ubus", "call", "session", method,
                    json.dumps({"ubus_rpc_session": sid, "scope": "uci", "objects": objects})],
                   check=True, capture_output=True, timeout=30)


session_acl("revoke", [["*", "write"]])
session_acl("grant", [["network", "write"]])
denied = cfg("write", tok, config="firewall", section="@zone[0]", option="input", value="REJECT")
session_acl("grant", [["*", "write"]])
check(error_of(denied) == ("data_unavailable", RELOGIN) and "detail" not in denied["error"],
      "the session's uci ACL refuses: log in again")

# ---- no configuration session --------------------------------------------
subprocess.run(["ubus", "call", "session", "destroy", json.dumps({"ubus_rpc_session": sid})],
               check=True, capture_output=True)
exp = cfg("write", tok, config="firewall", section="@zone[0]", option="input", value="REJECT")
check(error_of(exp) == ("data_unavailable", RELOGIN), "expired bus session: log in again")

path = os.path.join(STATE_DIR, "state.json")
with open(path) as f:
    st = json.load(f)
for d in st["devices"]:
    d.pop("config_sid", None)
    d.pop("config_sid_exp", None)
with open(path, "w") as f:
    json.dump(st, f)
staged_before = sorted(os.listdir("/var/run/rpcd"))
for method, args in [("write", {"config": "firewall", "section": "@zone[0]", "option": "input",
                                "value": "DROP"}),
                     ("changes", {"config": "firewall"}), ("revert", {"config": "firewall"}),
                     ("apply", {}), ("confirm", {}), ("rollback", {}),
                     ("add", {"config": "firewall", "section_type": "forwarding",
                              "values": {"src": "lan", "dest": "wan"}}),
                     ("delete", {"config": "network", "section": "@route[0]"})]:
    r = cfg(method, tok, **args)
    check(error_of(r) == ("data_unavailable", RELOGIN) and "detail" not in r["error"],
          "config.%s without a configuration session" % method)
check(sorted(os.listdir("/var/run/rpcd")) == staged_before, "nothing staged without a session")
check(cfg("read", tok, config="dropbear")["value"]["@dropbear[0]"]["Port"] == "22",
      "reads need no session")

finish()
