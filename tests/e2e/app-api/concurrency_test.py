"""Concurrent calls share the state files safely: 50 refreshes of one device
leave one success and a revoked device; 50 logins leave 50 devices; 200
processes at once (logins, refreshes, device lists) lose no device and
never show a reader anything but a whole state.json.

The calls run the command as rpcd runs it, but without rpcd: the real rpcd
aborts under this load (glibc's "munmap_chunk(): invalid pointer" at about
50 exec-plugin calls at once), and what is tested here is the command's own
sharing of its files."""

import base64
import hashlib
import hmac
import json
import os
import threading
from concurrent.futures import ThreadPoolExecutor
from functools import partial

import appapi
from appapi import STATE_DIR, check, direct, error_of, finish, reset_files, secret, state

call = partial(appapi.call, via=direct)
login = partial(appapi.login, via=direct)


def signed_with(tok, key):
    head, payload, sig = tok.split(".")
    mac = hmac.new(key, (head + "." + payload).encode(), hashlib.sha256).digest()
    return base64.urlsafe_b64encode(mac).rstrip(b"=").decode() == sig


def state_is_valid():
    with open(os.path.join(STATE_DIR, "state.json")) as f:
        text = f.read()
    json.loads(text)
    return not text.endswith("\n") and text.startswith('{\n  "devices": [')


lg = login(name="racer")
args = {"device_id": lg["device_id"], "refresh_token": lg["refresh_token"]}
with ThreadPoolExecutor(max_workers=50) as pool:
    replies = list(pool.map(lambda _: call("refresh", args), range(50)))
ok = [r for r in replies if r["ok"]]
others = sorted(set(error_of(r) for r in replies if not r["ok"]))
check(len(ok) == 1, "exactly one of 50 refreshes succeeds (%d)" % len(ok))
check(set(others) <= {("device_revoked", "refresh token reuse detected"),
                      ("device_revoked", "device revoked")} and
      ("device_revoked", "refresh token reuse detected") in others,
      "the others revoke the device: %s" % others)
dev = state()["devices"][0]
check(dev["revoked"] is True and dev["rot_counter"] == 1, "device revoked after one rotation")
check(state_is_valid(), "state.json valid")
check(not os.path.exists(os.path.join(STATE_DIR, ".state.json.tmp")), "no temporary file left")

reset_files()
os.unlink(os.path.join(STATE_DIR, "secret"))  # the logins race to create it
with ThreadPoolExecutor(max_workers=50) as pool:
    replies = list(pool.map(lambda i: login(name="dev%d" % i), range(50)))
check(all(r["ok"] for r in replies), "50 concurrent logins succeed")
devices = state()["devices"]
check(len(devices) == 50 and len({d["id"] for d in devices}) == 50, "50 devices stored")
check(sorted(d["name"] for d in devices) == sorted("dev%d" % i for i in range(50)), "names kept")
check(state_is_valid(), "state.json valid after the logins")
key = secret()
check(all(signed_with(r["access_token"], key) for r in replies),
      "every token signed with the one secret created in the race")

# 200 processes at once on the same directory, a reader watching all along.
reset_files()
seen_bad = []
done = threading.Event()


def watch():
    while not done.is_set():
        try:
            if not state_is_valid():
                seen_bad.append("format")
        except FileNotFoundError:
            pass
        except ValueError as e:
            seen_bad.append(repr(e))


watcher = threading.Thread(target=watch)
watcher.start()
base = [login(name="base%d" % i) for i in range(20)]


def one(i):
    if i % 4 == 0:
        b = base[i // 4 % 20]
        return call("refresh", {"device_id": b["device_id"], "refresh_token": b["refresh_token"]})
    if i % 4 == 1:
        return call("devices", {"access_token": base[i % 20]["access_token"]})
    return login(name="load%d" % i)


with ThreadPoolExecutor(max_workers=200) as pool:
    replies = list(pool.map(one, range(200)))
done.set()
watcher.join()
check(not seen_bad, "a reader saw a broken state.json: %s" % seen_bad[:3])
logins = [r for i, r in enumerate(replies) if i % 4 >= 2]
check(all(r["ok"] for r in logins), "every login of the 200 succeeded: %s" %
      [error_of(r) for r in logins if not r["ok"]][:3])
ids = {d["id"] for d in state()["devices"]}
check(len(ids) == 20 + len(logins) and {r["device_id"] for r in logins} <= ids, "no device lost")
check(state_is_valid(), "state.json valid after the load")
finish()
