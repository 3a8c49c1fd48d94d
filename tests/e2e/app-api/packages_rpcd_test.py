"""rpcd's time limit for exec plugins against the package actions: the
stock 30 s is read from rpcd's config and kills a long call ("No
response", nothing recorded); the package's uci-defaults script raises it
(and uhttpd's script time-out) to 60 s, after which an apk run of 40 s
answers through rpcd and is recorded."""

import os
import time

from appapi import check, finish, login, restart_rpcd
from pkgtest import apk_mode, bus, history, run_defaults, uci

token = login()["access_token"]
refresh = {"access_token": token, "action": "packages.refresh"}

check(uci("get", "rpcd.@rpcd[0].timeout") == "30", "stock rpcd limit of 30 s")

# The limit is rpcd's own: lowered to 2 s (read when rpcd starts), a 4 s
# apk run is cut off.
uci("set", "rpcd.@rpcd[0].timeout=2")
uci("commit", "rpcd")
restart_rpcd()
apk_mode("update", "sleep 4")
t0 = time.monotonic()
reply, rc, err = bus("action", refresh)
check(rc == 251 and reply is None and "(No response)" in err and time.monotonic() - t0 < 4,
      "past rpcd's limit: No response")
check(history() == [], "and the operation is never recorded")

with open("/etc/config/uhttpd", "w") as f:
    f.write("\nconfig uhttpd 'main'\n\toption script_timeout '20'\n\nconfig uhttpd 'other'\n\n")
for value, want in [("30", "60"), ("90", "90"), ("abc", "60"), (None, "60"), ("60", "60"),
                    ("99999999", "99999999")]:
    if value is None:
        uci("delete", "rpcd.@rpcd[0].timeout")
    else:
        uci("set", "rpcd.@rpcd[0].timeout=" + value)
    uci("commit", "rpcd")
    check(run_defaults() == 0 and uci("get", "rpcd.@rpcd[0].timeout") == want,
          "uci-defaults: rpcd timeout %r becomes %s" % (value, want))
check(uci("get", "uhttpd.main.script_timeout") == "60", "uci-defaults: uhttpd script time-out 20 raised")
uci("delete", "uhttpd.main.script_timeout")
uci("commit", "uhttpd")
run_defaults()
check(uci("-q", "get", "uhttpd.main.script_timeout") == "", "an unset uhttpd time-out stays unset")
check(uci("changes") == "", "everything committed")

# The stock setting again, then the package's script, then a 40 s apk run.
uci("set", "rpcd.@rpcd[0].timeout=30")
uci("commit", "rpcd")
run_defaults()
restart_rpcd()
apk_mode("update", "sleep 40")
t0 = time.monotonic()
reply, rc, err = bus("action", refresh)
took = time.monotonic() - t0
check(rc == 0 and reply is not None and reply.get("ok") is True and reply["action"] == "packages.refresh",
      "40 s refresh answered through rpcd (exit %d %s)" % (rc, err.strip()))
check(reply is not None and 40000 <= reply["result"]["duration_ms"] < 45000 and
      "OK: 10 distinct packages available" in reply["result"]["stdout"], "its output and duration")
rec = history()[-1] if history() else {}
check(rec.get("action") == "packages.refresh" and rec.get("ok") is True and
      rec.get("duration_ms", 0) >= 40000 and took >= 40, "and its history record")
apk_mode("update")
finish()
