"""The "action" method through the rpcd path: forwarded bus actions of each
payload form, the modem inventory checks, each form of upstream reply (a
hung one killed at its deadline), and the service, container and reboot
actions with their refusals. Runs with a system logger of its own so that
the audit lines can be read: none may hold a password, an SMS text or a
phone number."""

import json
import os
import socket
import subprocess
import threading
import time

from appapi import check, finish, login, rerun_with_dev_log, restart_rpcd, ubus

rerun_with_dev_log(__file__, "ACTION_INNER")

STATE = os.environ.get("ORV_SIM_STATE", "/var/run/sim")
PASSWORD = "N3w-Router-Pass"
SMS_TEXT = "door code 4711"
PHONE = "+15550199"

audit = []
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
# The command runs under rpcd: restarted here, it sees this private /dev.
restart_rpcd()


def collect():
    while True:
        try:
            audit.append(log.recv(8192).decode(errors="replace"))
        except OSError:
            return


threading.Thread(target=collect, daemon=True).start()


def sh(*argv):
    subprocess.run(argv, check=True, capture_output=True)


def put(module, name, text):
    d = os.path.join(STATE, module)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "w") as f:
        f.write(text)


def drop(module, name):
    try:
        os.unlink(os.path.join(STATE, module, name))
    except FileNotFoundError:
        pass


def forwarded(module):
    """The calls the object module recorded, oldest first."""
    try:
        with open(os.path.join(STATE, module, "fwd.log")) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


TOKEN = login(name="actions")["access_token"]


def act(action, args=None, raw_args=None):
    body = {"access_token": TOKEN, "action": action}
    if args is not None:
        body["args"] = args
    if raw_args is not None:
        body["args"] = raw_args
    reply, rc = ubus("action", body)
    if rc != 0 or reply is None:
        raise AssertionError("ubus call action %s failed: exit %d" % (action, rc))
    return reply


def err(reply):
    e = reply.get("error") or {}
    return (e.get("code"), e.get("message"), e.get("detail"))


# Two modems of the modem service.
sh("uci", "set", "tarvex.modem1=modem-device")
sh("uci", "set", "tarvex.cpe_2=modem-device")
sh("uci", "commit", "tarvex")

# ---- forwarded actions, one of each payload form ---------------------------

r = act("tarvex.sms_send", {"config_section": "modem1", "recipient": PHONE, "content": SMS_TEXT})
check(r.get("ok") is True and r.get("action") == "tarvex.sms_send" and
      r.get("result") == {"data": {"sent": 1}}, "plain payload: reply %r" % r)
check(forwarded("tarvex_sms")[-1] == {"method": "send", "args": {
    "modem_id": "modem1", "recipient": PHONE, "content": SMS_TEXT}},
    "plain payload: section sent as modem_id")

r = act("bandix.whitelist_enabled", {"enabled": True})
check(r.get("ok") is True and forwarded("bandix")[-1] == {
    "method": "whitelist_enabled", "args": {"data": {"enabled": 1}}},
    "data payload: a boolean arrives as 1 (%r)" % r)

r = act("tarvex.send_at", {"config_section": "modem1",
                           "params": json.dumps({"at": "AT+CSQ", "port": "/dev/ttyUSB2"})})
check(r.get("result") == {"data": {"response": "OK"}} and forwarded("tarvex")[-1] == {
    "method": "send_at", "args": {"config_section": "modem1",
                                  "params": {"at": "AT+CSQ", "port": "/dev/ttyUSB2"}}},
    "section-params payload (%r)" % r)

r = act("luci.leds")
check(r.get("result") == {"data": {"green:status": {"brightness": 1}}} and
      forwarded("luci")[-1] == {"method": "getLEDs", "args": {}},
      "no payload: a reply without the ok convention is the data (%r)" % r)

check(err(act("tarvex.tty_ports", {"config_section": "modem1"})) ==
      ("forbidden_action", "unknown argument", "config_section"), "an argument nobody takes")

# ---- the modem inventory -----------------------------------------------------

check(err(act("tarvex.dial", {"config_section": "ghost"})) ==
      ("bad_request", "unknown modem section", "config_section: ghost"), "unknown section")
check(err(act("tarvex.dial", {"config_section": "modem-1"}))[:2] ==
      ("bad_request", "invalid config_section"), "malformed section")
check(err(act("tarvex.dial", {})) == ("bad_request", "missing argument", "config_section"),
      "section missing")

at_port = {"config_section": "modem1", "params": json.dumps({"at": "ATI", "port": "/dev/ttyUSB9"})}
check(err(act("tarvex.send_at", at_port)) ==
      ("bad_request", "port not available on this modem", "port: /dev/ttyUSB9"),
      "port the modem does not have")
put("tarvex", "modem1.get_tty_ports.mode", "fail")
check(act("tarvex.send_at", at_port).get("ok") is True, "a failing port lookup lets the port pass")
drop("tarvex", "modem1.get_tty_ports.mode")
for port in ("/dev/../etc/shadow", "/etc/shadow", "/dev/tty;reboot"):
    before = len(forwarded("tarvex"))
    r = act("tarvex.send_at", {"config_section": "modem1",
                               "params": json.dumps({"at": "ATI", "port": port})})
    check(err(r)[:2] == ("bad_request", "invalid port") and
          [c["method"] for c in forwarded("tarvex")[before:]] == [],
          "port %s refused before anything is sent" % port)

# ---- upstream replies ----------------------------------------------------------

dial = {"config_section": "modem1"}
replies = [
    ({"ok": True, "data": {"dialing": True}}, lambda r: r.get("result") == {"data": {"dialing": True}}),
    ({"ok": False, "error": {"code": "bad_request", "message": "no SIM"}},
     lambda r: err(r) == ("bad_request", "no SIM", None)),
    ({"ok": False, "error": {"code": "busy", "message": "dialing already"}},
     lambda r: err(r) == ("action_failed", "dialing already", None)),
    ({"ok": False}, lambda r: err(r) == ("action_failed", "upstream error", None)),
    ({"error": "modem asleep"}, lambda r: err(r) == ("action_failed", "modem asleep", None)),
    ({"state": "up", "n": 1.5}, lambda r: r.get("result") == {"data": {"state": "up", "n": 1.5}}),
]
for reply, good in replies:
    put("tarvex", "modem1.modem_dial.json", json.dumps(reply))
    r = act("tarvex.dial", dial)
    check(good(r), "upstream reply %s -> %r" % (json.dumps(reply), r))
drop("tarvex", "modem1.modem_dial.json")

put("tarvex", "modem1.modem_dial.mode", "noreply")
check(err(act("tarvex.dial", dial)) == ("action_failed", "bad upstream response", None),
      "no reply at all")
put("tarvex", "modem1.modem_dial.mode", "fail 4")
check(err(act("tarvex.dial", dial)) ==
      ("data_unavailable", "upstream unavailable",
       "Command failed: ubus call tarvex modem_dial (Not found)"),
      "failing upstream: the bus error without the echoed argument")
# Hung: killed at the call's 5 s, far from the 30 s after which the bus
# itself would give up.
put("tarvex", "modem1.modem_dial.mode", "hang")
t0 = time.monotonic()
r = act("tarvex.dial", dial)
took = time.monotonic() - t0
check(err(r)[:2] == ("data_unavailable", "upstream unavailable") and took < 20,
      "hung upstream ended at its deadline (%.1f s, %r)" % (took, r))
drop("tarvex", "modem1.modem_dial.mode")

# Secrets in failing calls: the bus tool's error line repeats its argument.
put("tarvex_sms", "send.mode", "fail")
r = act("tarvex.sms_send", {"config_section": "modem1", "recipient": PHONE, "content": SMS_TEXT})
check(err(r) == ("data_unavailable", "upstream unavailable",
                 "Command failed: ubus call tarvex.sms send (Unknown error)"),
      "failed SMS: no text or number in the detail (%r)" % (r,))
put("luci", "setPassword.mode", "fail 6")
r = act("luci.set_password", {"password": PASSWORD, "username": "root"})
check(err(r) == ("data_unavailable", "upstream unavailable",
                 "Command failed: ubus call luci setPassword (Permission denied)"),
      "failed password change: no password in the detail (%r)" % (r,))
drop("luci", "setPassword.mode")
check(act("luci.set_password", {"password": PASSWORD, "username": "root"}).get("ok") is True,
      "password change")
check(err(act("luci.set_password", {"password": PASSWORD, "username": "admin"}))[:2] ==
      ("bad_request", "value not allowed"), "only root's password")
check(err(act("luci.set_password", {"password": PASSWORD + "\x1b", "username": "root"})) ==
      ("bad_request", "invalid password", "password"), "control character in a password")
check(err(act("tarvex.sms_send", {"config_section": "modem1", "recipient": "+1 555",
                                  "content": SMS_TEXT}))
      == ("bad_request", "invalid phone number", "recipient"), "bad number not shown")

# The modem service gone from the configuration.
sh("uci", "delete", "tarvex.modem1")
sh("uci", "delete", "tarvex.cpe_2")
sh("uci", "commit", "tarvex")
check(err(act("tarvex.dial", dial)) == ("data_unavailable", "tarvex unavailable", None),
      "no modem sections at all")

# ---- services ------------------------------------------------------------------

init_log = os.path.join(STATE, "actions", "init.log")
r = act("service.restart", {"name": "dnsmasq"})
check(r == {"ok": True, "api": 1, "action": "service.restart",
            "result": {"stdout": "dnsmasq: restart done\n"}}, "service restart: %r" % r)
with open(init_log) as f:
    check(f.read().splitlines()[-1] == "dnsmasq restart", "init script ran with the verb")

refusals = [
    ({"name": "dropbear"}, ("forbidden_action", "service not allowed", "dropbear")),
    ({"name": "Dnsmasq"}, ("forbidden_action", "service not allowed", "Dnsmasq")),
    ({"name": "../init.d/dnsmasq"}, ("forbidden_action", "service not allowed", "../init.d/dnsmasq")),
    ({"name": 3}, ("forbidden_action", "service not allowed", "3")),
    ({"name": 3.5}, ("forbidden_action", "service not allowed", None)),
    ({"name": "tailscale"}, ("forbidden_action", "service not installed", "tailscale")),
    ({"name": "zerotier"}, ("action_failed", "action failed",
                            "executable not found: /etc/init.d/zerotier")),
]
for args, want in refusals:
    check(err(act("service.start", args)) == want, "service.start %r -> %r" % (args, want))
check(err(act("service.reload", {"name": "dnsmasq"})) ==
      ("forbidden_action", "unknown action", "service.reload"), "unknown verb")

# A name from the service_whitelist setting.
sh("install", "-m", "0755", "/etc/init.d/dnsmasq", "/etc/init.d/wg-tunnel")
check(err(act("service.stop", {"name": "wg-tunnel"}))[1] == "service not allowed",
      "not yet whitelisted")
if not os.path.exists("/etc/config/orvane-app-api"):
    open("/etc/config/orvane-app-api", "w").close()
sh("uci", "set", "orvane-app-api.main=settings")
sh("uci", "add_list", "orvane-app-api.main.service_whitelist=wg-tunnel")
sh("uci", "commit", "orvane-app-api")
check(act("service.stop", {"name": "wg-tunnel"}).get("result") == {"stdout": "wg-tunnel: stop done\n"},
      "whitelisted service")

put("actions", "openclash.mode", "fail")
check(err(act("service.start", {"name": "openclash"})) ==
      ("action_failed", "action failed", "openclash: start failed: config broken\n"),
      "failing script: its output")
put("actions", "openclash.mode", "silent-fail")
check(err(act("service.start", {"name": "openclash"})) ==
      ("action_failed", "action failed", "exit status 1"), "silent failure: the runner's error")
put("actions", "openclash.mode", "big")
out = act("service.start", {"name": "openclash"}).get("result", {}).get("stdout", "")
check(out == "x" * 4096 + "\u2026(truncated)", "long output cut (%d chars)" % len(out))

put("actions", "dockerd.mode", "hang")
t0 = time.monotonic()
r = act("service.restart", {"name": "dockerd"})
took = time.monotonic() - t0
check(err(r) == ("action_failed", "action failed", "timed out") and took < 20,
      "hung init script ended at its limit (%.1f s, %r)" % (took, r))
with open(os.path.join(STATE, "actions", "dockerd.child")) as f:
    child = int(f.read())
deadline = time.monotonic() + 20
while os.path.exists("/proc/%d" % child) and time.monotonic() < deadline:
    time.sleep(0.05)
check(not os.path.exists("/proc/%d" % child), "what the script started was killed with it")

# ---- containers and reboot -------------------------------------------------------

r = act("docker.container.stop", {"id": "web"})
check(r.get("result") == {"stdout": "web\n"}, "container stop: %r" % r)
with open(os.path.join(STATE, "docker", "cli.log")) as f:
    check(f.read().splitlines()[-1] == "container stop web", "docker container stop web")
check(err(act("docker.container.start", {"id": "ghost"})) ==
      ("action_failed", "action failed", "Error response from daemon: No such container: ghost\n"),
      "unknown container")
for bad in ("-rf", "web;reboot", "", "a" * 65):
    check(err(act("docker.container.restart", {"id": bad}))[:2] ==
          ("forbidden_action", "invalid container id"), "container id %r refused" % bad[:10])

reboots = os.path.join(STATE, "system", "reboot.log")
r = act("system.reboot")
check(r.get("result") == {"stdout": ""} and os.path.exists(reboots), "reboot: %r" % r)
put("system", "reboot.mode", "fail")
check(err(act("system.reboot")) ==
      ("action_failed", "action failed", "Command failed: ubus call system reboot (Unknown error)\n"),
      "reboot refused by the bus")
drop("system", "reboot.mode")
check(err(act("reboot")) == ("forbidden_action", "unknown action", "reboot"), "unknown action")

# ---- the audit trail ---------------------------------------------------------------

deadline = time.monotonic() + 10
while not any("target=luci.setPassword ok" in line for line in audit) and time.monotonic() < deadline:
    time.sleep(0.05)
fwd = [line for line in audit if "fwd action=" in line]
check(any("fwd action=tarvex.sms_send target=tarvex.sms.send ok dur_ms=" in line for line in fwd),
      "forwarded calls are audited (%d lines)" % len(fwd))
leaks = [line for line in audit
         if PASSWORD in line or SMS_TEXT in line or PHONE in line or PHONE[1:] in line]
check(leaks == [], "no audit line holds a password, SMS text or number: %r" % leaks[:2])
finish()
