"""Access tokens against an independent implementation (PyJWT): ours verify
there with the secret file, and tokens PyJWT makes are judged by our gate."""

import base64
import json
import time

import jwt

from appapi import call, check, error_of, finish, login, secret

lg = login(name="jwt")
key = secret()
check(len(key) == 32, "secret file holds 32 bytes of hex")
claims = jwt.decode(lg["access_token"], key, algorithms=["HS256"], issuer="orvane-app-api")
check(claims["sub"] == lg["device_id"] and claims["exp"] == lg["access_exp"] and
      claims["exp"] - claims["iat"] == 900 and len(claims["jti"]) == 32, "PyJWT verifies our token")
header = jwt.get_unverified_header(lg["access_token"])
check(header == {"alg": "HS256", "typ": "JWT"}, "fixed header")


def gate(tok):
    return error_of(call("status", {"access_token": tok}))


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


now = int(time.time())
good = {"iss": "orvane-app-api", "sub": lg["device_id"], "iat": now, "exp": now + 600, "jti": ""}
pyjwt_token = jwt.encode(good, key, algorithm="HS256", headers={"typ": "JWT"})
# PyJWT writes its header with the same bytes, so its tokens pass the gate.
check(gate(pyjwt_token)[0] in (None, "data_unavailable"), "PyJWT token with our secret accepted")

head, payload, sig = lg["access_token"].split(".")
altered = json.loads(base64.urlsafe_b64decode(payload + "=="))
altered["exp"] += 3600
refused = {
    "alg none": b64(b'{"alg":"none","typ":"JWT"}') + "." + payload + ".",
    "another key": jwt.encode(good, b"x" * 32, algorithm="HS256", headers={"typ": "JWT"}),
    "altered payload": head + "." + b64(json.dumps(altered, separators=(",", ":")).encode()) + "." + sig,
    "truncated signature": head + "." + payload + "." + sig[:-2],
    "HS512": jwt.encode(good, key, algorithm="HS512", headers={"typ": "JWT"}),
    "wrong issuer": jwt.encode(dict(good, iss="other"), key, algorithm="HS256", headers={"typ": "JWT"}),
}
for name, tok in refused.items():
    check(gate(tok) == ("token_invalid", "invalid access token"), "refused: " + name)

expired = jwt.encode(dict(good, iat=now - 2000, exp=now - 301), key, algorithm="HS256",
                     headers={"typ": "JWT"})
check(gate(expired) == ("token_expired", "access token expired"), "expired token")
ghost = jwt.encode(dict(good, sub="0000000000000000"), key, algorithm="HS256", headers={"typ": "JWT"})
check(gate(ghost) == ("token_invalid", "device unknown"), "unknown device")

# Settings are read from UCI on every call: a shorter access lifetime applies
# to the next login.
with open("/etc/config/orvane-app-api", "w") as f:
    f.write("\nconfig settings 'main'\n\toption access_ttl '120'\n\toption login_fails '0'\n\n")
short = login(name="short")
claims = jwt.decode(short["access_token"], key, algorithms=["HS256"])
check(claims["exp"] - claims["iat"] == 120 and short["access_exp"] == claims["exp"],
      "access_ttl from the orvane-app-api config")
finish()
