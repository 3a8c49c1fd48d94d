"""Root's crontab through the rpcd path: read without a file, a write
without content refused, clean content stored atomically, refused content
leaving the old file."""

import os

from appapi import call, check, error_of, finish, login

PATH = "/etc/crontabs/root"
token = login()["access_token"]


def cron(method, **args):
    return call(method, dict(args, access_token=token))


check(error_of(call("cron.read", {})) == ("token_invalid", "invalid access token"), "token gate")
check(cron("cron.read") == {"ok": True, "api": 1, "path": PATH, "content": "", "exists": False},
      "no crontab yet")
check(error_of(cron("cron.write")) == ("bad_request", "content required") and not os.path.exists(PATH),
      "a write without content is refused, nothing written")
check(error_of(cron("cron.write", content=5)) == ("bad_request", "content required"),
      "content of another type is refused")

w = cron("cron.write", content="\r\n0 3 * * * /sbin/reboot\r\n\r\n*/5 * * * *\techo hi\r\n\r\n")
want = "0 3 * * * /sbin/reboot\n\n*/5 * * * *\techo hi\n"
check(w == {"ok": True, "api": 1, "path": PATH, "bytes": len(want), "lines": 2}, "write counts")
with open(PATH) as f:
    check(f.read() == want, "stored with LF line ends, blank line kept, one final LF")
check(os.stat(PATH).st_mode & 0o777 == 0o600, "mode 0600")
check([n for n in os.listdir("/etc/crontabs") if n != "root"] == [], "no temporary left")
check(cron("cron.read") == {"ok": True, "api": 1, "path": PATH, "content": want, "exists": True},
      "read back")

# (A NUL never reaches the command: the bus's strings end at the first one.)
for content, message in [
    ("0 * * * * a\u000bb", "control character in crontab"),
    ("0 * * * * a\rb", "control character in crontab"),
    ("x\n" * 1000, "too many crontab lines"),
    ("x" * 4097, "crontab line too long"),
    ("\u001b" + "x" * 4097, "control character in crontab"),
    # rpcd hands an exec plugin only the first 64 KiB of its arguments: the
    # command gets cut JSON and refuses it
    ("x" * 65537, None),
]:
    r = cron("cron.write", content=content)
    check(r["ok"] is False and (message is None or error_of(r) == ("bad_request", message))
          and "detail" not in r["error"], "refused: %s (%r...)" % (message, content[:12]))
with open(PATH) as f:
    check(f.read() == want, "refused writes left the crontab as it was")
check(cron("cron.write", content="x\n" * 999)["lines"] == 999, "999 lines pass")

check(cron("cron.write", content=" \n\t")["bytes"] == 0 and os.path.getsize(PATH) == 0,
      "explicit blank content empties the crontab")
finish()
