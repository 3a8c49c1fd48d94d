"""A watcher reads the command line of every process on the router, as fast
as it can, during an app's whole conversation over HTTP (router login, app
login, a configuration change applied and confirmed, an SMS action,
refresh, logout): none ever holds the password, a session id, the SMS text
or the phone number."""

import os
import subprocess
import threading

from appapi import PASSWORD, check, finish, state
from appclient import App

SMS_TEXT = "meet at the north gate"
PHONE = "+15550142"

seen = set()  # every distinct command line read
scans = [0]
stop = threading.Event()


def watch():
    me = str(os.getpid())
    while not stop.is_set():
        for pid in os.listdir("/proc"):
            if not pid.isdigit() or pid == me:
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    seen.add(f.read())
            except OSError:
                pass
        scans[0] += 1


subprocess.run(["uci", "set", "tarvex.modem1=modem-device"], check=True)
subprocess.run(["uci", "commit", "tarvex"], check=True)

watcher = threading.Thread(target=watch, daemon=True)
watcher.start()
try:
    app = App()
    check(app.session_login("root", PASSWORD) == 0, "router login")
    lg = app.login("root", PASSWORD, "Watched phone")
    check(lg.get("ok") is True, "app login: %r" % lg.get("error"))
    config_sid = state()["devices"][0].get("config_sid", "")
    check(len(config_sid) == 32, "the device has a configuration session")
    w = app.authed("config.write", {"config": "system", "section": "@system[0]",
                                    "option": "hostname", "value": "Watched"})
    check(w.get("ok") is True, "config.write: %r" % w.get("error"))
    ap = app.authed("config.apply", {"rollback": True, "timeout": 30})
    check(ap.get("ok") is True, "config.apply: %r" % ap.get("error"))
    cf = app.authed("config.confirm")
    check(cf.get("ok") is True, "config.confirm: %r" % cf.get("error"))
    sms = app.authed("action", {"action": "tarvex.sms_send", "args": {
        "config_section": "modem1", "recipient": PHONE, "content": SMS_TEXT}})
    check(sms.get("ok") is True, "SMS action: %r" % sms.get("error"))
    check(app.refresh().get("ok") is True, "refresh")
    check(app.logout().get("ok") is True, "logout")
finally:
    stop.set()
    watcher.join()

secrets = [PASSWORD, SMS_TEXT, PHONE, PHONE.lstrip("+"), app.sid, config_sid,
           lg.get("refresh_token", ""), lg.get("access_token", "")]
leaks = [c.replace(b"\0", b" ").decode("utf-8", "replace")[:160]
         for c in seen for s in secrets if s and s.encode() in c]
check(scans[0] > 10, "the watcher read the process table %d times" % scans[0])
check(any(b"orvane-app-api" in c for c in seen), "it saw the app API's own runs")
check(leaks == [], "no secret on a command line: %r" % leaks)
finish()
