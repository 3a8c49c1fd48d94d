"""Only accounts whose rpcd session grants everything pair a device, on the
real rpcd: a read-only login section (list read 'unauthenticated', no write)
and one that reads every group but writes none are refused with no tokens and
an audit line, without counting as failed logins; root, whose stock section
reads and writes every group, is paired."""

import json
import os
import re
import socket
import subprocess

from appapi import COMMAND, check, error_of, finish, login, rerun_with_dev_log, state, ubus

# A private /dev with a /dev/log of our own, for the audit line.
rerun_with_dev_log(__file__, "RIGHTS_INNER")


def crypt(password):
    return subprocess.run(["openssl", "passwd", "-6", "-salt", "rightstest", "-stdin"], input=password,
                          capture_output=True, text=True, check=True, timeout=30).stdout.strip()


ACCOUNTS = {"viewer": ["list read 'unauthenticated'"], "reader": ["list read '*'"]}
with open("/etc/config/rpcd", "a") as f:
    for user, lists in ACCOUNTS.items():
        f.write("\nconfig login\n\toption username '%s'\n\toption password '%s'\n" % (user, crypt(user + "-pw")))
        f.writelines("\t%s\n" % l for l in lists)


def app_login(user, password):
    reply, rc = ubus("login", {"username": user, "password": password, "device_name": "phone"})
    check(rc == 0 and reply is not None, "%s: the call answers" % user)
    return reply or {}


for user in ACCOUNTS:
    # rpcd itself accepts the password: the refusal is the app API's own.
    p = subprocess.run(["ubus", "call", "session", "login",
                        json.dumps({"username": user, "password": user + "-pw"})],
                       capture_output=True, text=True, timeout=30)
    check(p.returncode == 0 and "ubus_rpc_session" in p.stdout, "%s: rpcd accepts the password" % user)
    sid = json.loads(p.stdout)["ubus_rpc_session"] if p.returncode == 0 else ""
    subprocess.run(["ubus", "call", "session", "destroy", json.dumps({"ubus_rpc_session": sid})],
                   capture_output=True, timeout=30)
    for _ in range(6):  # more than the failures that lock logins out
        r = app_login(user, user + "-pw")
        check(error_of(r) == ("forbidden_action", "only accounts with full rights can pair a device")
              and "access_token" not in r and "refresh_token" not in r, "%s: refused without tokens" % user)
    check(error_of(app_login(user, "wrong")) == ("invalid_credentials", "invalid credentials"),
          "%s: a wrong password is just a wrong password" % user)

try:
    devices = state()["devices"]
except FileNotFoundError:
    devices = []
check(devices == [], "no device paired for them")

# The audit line, from a call of the command itself (rpcd's children log to
# rpcd's /dev/log, not this test's).
log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
log.settimeout(10)
p = subprocess.run([COMMAND, "call", "login"], capture_output=True, text=True, timeout=30,
                   input=json.dumps({"username": "viewer", "password": "viewer-pw"}))
check('"forbidden_action"' in p.stdout, "viewer refused by the command")
lines = []
try:
    while True:
        lines.append(log.recv(4096).decode())
        if "login refused" in lines[-1]:
            break
except socket.timeout:
    pass
check(any(re.search(r'orvane-app-api\[\d+\]: login refused user="viewer": account lacks full rights\n?$', l)
          for l in lines), "audit line says why: %r" % lines)
check(not any("viewer-pw" in l for l in lines), "no password in the log")
log.close()
os.unlink("/dev/log")

root = login(name="root phone")
check(root.get("ok") is True and root.get("access_token"), "root is paired: %s" % (error_of(root),))
check([d["name"] for d in state()["devices"]] == ["root phone"], "one device, root's")
finish()
