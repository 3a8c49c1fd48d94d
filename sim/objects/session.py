"""rpcd's `session` object: login with the router's accounts, access, destroy.

Accounts live in accounts.json in the module's state directory
({"user": "password"}), standing in for the password check; the router.d
hook writes the default one and tests may replace it. A user also needs a
login section in /etc/config/rpcd, whose read/write lists grant the ACL
groups of /usr/share/rpcd/acl.d (simlib.acl); the session keeps the table
built at login. Sessions are kept in sessions.json under a file lock, since
every ubus call is its own process and calls run concurrently."""

import fcntl
import json
import os
import secrets
import time

from simlib import acl
from simlib.bus import UbusError, INVALID_ARGUMENT, NOT_FOUND, PERMISSION_DENIED

DEFAULT_TIMEOUT = 300


class _Sessions:
    """The session table, locked for the life of the `with` block."""

    def __init__(self, ctx):
        self.path = os.path.join(ctx.state_dir, "sessions.json")
        self.lock_path = self.path + ".lock"

    def __enter__(self):
        self.lock = open(self.lock_path, "a+")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        try:
            with open(self.path) as f:
                self.table = json.load(f)
        except (OSError, ValueError):
            self.table = {}
        now = time.time()
        self.table = {k: v for k, v in self.table.items() if v["expires_at"] > now}
        return self

    def __exit__(self, *exc):
        tmp = "%s.%d" % (self.path, os.getpid())
        with open(tmp, "w") as f:
            json.dump(self.table, f)
        os.rename(tmp, self.path)
        fcntl.flock(self.lock, fcntl.LOCK_UN)
        self.lock.close()
        return False


def _accounts(ctx):
    try:
        with open(os.path.join(ctx.state_dir, "accounts.json")) as f:
            accounts = json.load(f)
        return accounts if isinstance(accounts, dict) else {}
    except (OSError, ValueError):
        return {}


def _login(args, ctx):
    user, password = args.get("username"), args.get("password")
    if not isinstance(user, str) or not isinstance(password, str):
        raise UbusError(INVALID_ARGUMENT)
    timeout = args.get("timeout", DEFAULT_TIMEOUT)
    if not isinstance(timeout, int) or isinstance(timeout, bool) or timeout <= 0:
        timeout = DEFAULT_TIMEOUT
    grants = acl.login_grants(user)
    if _accounts(ctx).get(user) != password or grants is None:
        raise UbusError(PERMISSION_DENIED)
    acls = acl.build_acls(acl.load_groups(), *grants)
    sid = secrets.token_hex(16)
    with _Sessions(ctx) as s:
        s.table[sid] = {"username": user, "timeout": timeout, "expires_at": time.time() + timeout,
                        "acls": acls}
    return {"ubus_rpc_session": sid, "timeout": timeout, "expires": timeout,
            "acls": acls, "data": {"username": user}}


def _access(args, ctx):
    """{"access": bool} for one function; every check is a use of the
    session and restarts its idle timer. The null session holds the
    unauthenticated groups and never expires."""
    sid, scope = args.get("ubus_rpc_session"), args.get("scope", "ubus")
    obj, func = args.get("object"), args.get("function")
    if not all(isinstance(v, str) for v in (sid, scope, obj, func)):
        raise UbusError(INVALID_ARGUMENT)
    if sid == acl.NULL_SESSION:
        table = acl.null_acls(acl.load_groups())
    else:
        with _Sessions(ctx) as s:
            entry = s.table.get(sid)
            if entry is None:
                raise UbusError(NOT_FOUND)
            entry["expires_at"] = time.time() + entry["timeout"]
            table = entry.get("acls", {})
    return {"access": acl.allowed(table, scope, obj, func)}


def _destroy(args, ctx):
    sid = args.get("ubus_rpc_session")
    if not isinstance(sid, str):
        raise UbusError(INVALID_ARGUMENT)
    with _Sessions(ctx) as s:
        if sid not in s.table:
            raise UbusError(NOT_FOUND)
        del s.table[sid]
    return None


def _list(args, ctx):
    """The live sessions (for tests): {"sessions": {sid: {"username", "expires"}}}."""
    with _Sessions(ctx) as s:
        now = time.time()
        return {"sessions": {k: {"username": v["username"], "expires": int(v["expires_at"] - now)}
                             for k, v in s.table.items()}}


def objects():
    return {"session": {"login": _login, "access": _access, "destroy": _destroy, "list": _list}}
