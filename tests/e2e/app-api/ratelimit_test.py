"""Failed logins through the rpcd path: the fifth starts a lockout, which
refuses even the right password without asking the session service."""

import json
import os
import time

from appapi import RATELIMIT, PASSWORD, check, error_of, finish, login, ubus


for i in range(4):
    r = login(password="wrong%d" % i)
    check(error_of(r) == ("invalid_credentials", "invalid credentials"), "failure %d" % (i + 1))
with open(RATELIMIT) as f:
    check(json.load(f) == {"keys": {"global": {"fails": 4, "locked_until": 0, "backoff_count": 0}}},
          "four failures counted")

before = int(time.time())
r = login(password="wrong5")
after = int(time.time())
check(error_of(r) == ("invalid_credentials", "invalid credentials"), "fifth failure")
with open(RATELIMIT) as f:
    text = f.read()
locked = json.loads(text)["keys"]["global"]["locked_until"]
check(before + 300 <= locked <= after + 300, "lockout of 300 s")
check(text == '{"keys":{"global":{"fails":0,"locked_until":%d,"backoff_count":1}}}' % locked,
      "ratelimit.json holds exactly the lockout")
check(oct(os.stat(RATELIMIT).st_mode & 0o777) == "0o600", "ratelimit.json mode 0600")

# The right password is refused, and the session service is not asked: an
# account that would fail there still gets rate_limited.
with open("/etc/shadow") as f:
    shadow = f.read()
with open("/etc/shadow", "w") as f:
    f.write(shadow.replace("root:$", "root:!$", 1))
r = login(password=PASSWORD)
with open("/etc/shadow", "w") as f:
    f.write(shadow)
check(error_of(r) == ("rate_limited", "too many failed attempts"), "sixth login rate limited")
check(0 < r["error"].get("retry_after", 0) <= 300, "retry_after given")
r2, _ = ubus("info")
check(r2["ok"] is True, "info is never rate limited")

# After the lockout a good login resets the key.
with open(RATELIMIT, "w") as f:
    f.write('{"keys":{"global":{"fails":0,"locked_until":%d,"backoff_count":3}}}' % (int(time.time()) - 1))
r = login()
check(r["ok"] is True, "login after the lockout")
with open(RATELIMIT) as f:
    check(json.load(f)["keys"]["global"] == {"fails": 0, "locked_until": 0, "backoff_count": 0},
          "success resets the limiter")
finish()
