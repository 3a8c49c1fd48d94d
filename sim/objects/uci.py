"""rpcd's `uci` object: configs, get, set, add, delete, changes, revert,
commit, and apply with timed rollback, confirm and rollback.

Without `ubus_rpc_session` the shared staging area (/tmp/.uci) is used and
nothing is checked. With it, the session must be alive in the session
object's table, its uci ACL must grant the config (read: get, changes;
write: the rest), and changes are staged in /var/run/rpcd/uci-SID/.

The uci ACLs live in acl.json in this module's state directory
({"user": {"read": ["cfg" | "*"], "write": [...]}}); without the file root
may read and write everything and other users nothing.

A rollback apply snapshots each changed config (file bytes and the staged
lines) under /var/run/rpcd, commits, and leaves a detached timer process;
at expiry, or on `rollback`, the files are put back byte for byte and the
changes staged again in the session. Every call also checks the deadline,
so a lost timer process cannot leave an apply armed for ever."""

import fcntl
import json
import os
import time

from simlib import uci as ucilib
from simlib.bus import (UbusError, INVALID_ARGUMENT, NOT_FOUND, NO_RESPONSE, PERMISSION_DENIED,
                        UNKNOWN)

CONFDIR = "/etc/config"
SHARED_SAVEDIR = "/tmp/.uci"
RUN_DIR = os.environ.get("ORV_SIM_RPCD_RUN", "/var/run/rpcd")
DEFAULT_APPLY_TIMEOUT = 60
READ_METHODS = ("get", "changes")


# ---- sessions and ACLs ---------------------------------------------------

def _session_user(ctx, sid):
    """User of a live session, or None."""
    try:
        with open(os.path.join(ctx.state_root, "session", "sessions.json")) as f:
            table = json.load(f)
    except (OSError, ValueError):
        return None
    s = table.get(sid) if isinstance(table, dict) else None
    if not isinstance(s, dict) or s.get("expires_at", 0) <= time.time():
        return None
    return s.get("username")


def _acl(ctx):
    try:
        with open(os.path.join(ctx.state_dir, "acl.json")) as f:
            acl = json.load(f)
        return acl if isinstance(acl, dict) else {}
    except FileNotFoundError:
        return {"root": {"read": ["*"], "write": ["*"]}}
    except (OSError, ValueError):
        return {}


def _check(ctx, sid, config, mode):
    user = _session_user(ctx, sid)
    if user is None:
        raise UbusError(PERMISSION_DENIED)
    if config is None:
        return
    grants = _acl(ctx).get(user, {})
    allowed = grants.get(mode, []) if isinstance(grants, dict) else []
    if "*" not in allowed and config not in allowed:
        raise UbusError(PERMISSION_DENIED)


def _session_of(args):
    sid = args.get("ubus_rpc_session")
    if sid is not None and not isinstance(sid, str):
        raise UbusError(INVALID_ARGUMENT)
    return sid


def _savedir(sid):
    return os.path.join(RUN_DIR, "uci-" + sid) if sid else SHARED_SAVEDIR


def _store(sid):
    return ucilib.Store(CONFDIR, _savedir(sid))


def _load(store, config):
    try:
        return store.load(config)
    except ucilib.UciError as e:
        raise UbusError(NOT_FOUND if e.code == ucilib.NOT_FOUND else UNKNOWN) from None


def _config_arg(args, required=True):
    cfg = args.get("config")
    if cfg is None and not required:
        return None
    if not isinstance(cfg, str) or not ucilib.CONFIG_RE.match(cfg):
        raise UbusError(INVALID_ARGUMENT)
    return cfg


# ---- the rpcd state lock and the pending apply ------------------------------

class _Locked:
    """Every call of the object holds this lock: calls are processes."""

    def __enter__(self):
        os.makedirs(RUN_DIR, exist_ok=True)
        self.f = open(os.path.join(RUN_DIR, ".sim-lock"), "a+")
        fcntl.flock(self.f, fcntl.LOCK_EX)
        _expire_if_due()
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.f, fcntl.LOCK_UN)
        self.f.close()
        return False


def _pending_path():
    return os.path.join(RUN_DIR, "sim-apply.json")


def _pending():
    try:
        with open(_pending_path()) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def _snapshot_path(kind, cfg):
    return os.path.join(RUN_DIR, "snapshot-" + kind, cfg)


def _clear_pending():
    p = _pending()
    for cfg in (p or {}).get("configs", []):
        for kind in ("files", "delta"):
            try:
                os.unlink(_snapshot_path(kind, cfg))
            except OSError:
                pass
    try:
        os.unlink(_pending_path())
    except OSError:
        pass


def _restore(p):
    """Old files back byte for byte, the changes staged again."""
    store = _store(p["sid"])
    store.lock(True)
    try:
        os.makedirs(store.savedir, exist_ok=True)
        for cfg in p["configs"]:
            with open(_snapshot_path("files", cfg), "rb") as f:
                ucilib.atomic_write(store.config_path(cfg), f.read())
            with open(_snapshot_path("delta", cfg), "rb") as f:
                ucilib.atomic_write(store.delta_path(cfg), f.read())
    finally:
        store.unlock()
    _clear_pending()


def _expire_if_due():
    p = _pending()
    if p and p.get("deadline", 0) <= time.time():
        _restore(p)


def _start_timer(token, deadline):
    """A detached process that rolls back at the deadline unless the apply
    was confirmed or rolled back meanwhile (its token is gone)."""
    pid = os.fork()
    if pid:
        os.waitpid(pid, 0)
        return
    try:
        os.setsid()
        if os.fork() == 0:
            null = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(null, fd)
            os.closerange(3, 1 << 16)
            while time.time() < deadline:
                time.sleep(min(0.2, max(0.0, deadline - time.time())))
            with open(os.path.join(RUN_DIR, ".sim-lock"), "a+") as f:
                fcntl.flock(f, fcntl.LOCK_EX)
                p = _pending()
                if p and p.get("token") == token:
                    _restore(p)
    finally:
        os._exit(0)


# ---- values ----------------------------------------------------------------

def _text(v):
    if isinstance(v, bool):
        return "1" if v else "0"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return "%f" % v
    if isinstance(v, str):
        if ucilib.BAD_DATA_RE.search(v):
            raise UbusError(INVALID_ARGUMENT)
        return v
    raise UbusError(INVALID_ARGUMENT)


def _set_lines(cfg, sec, values, old_options):
    """Staged lines for `values` on a section; checks everything first."""
    if not isinstance(values, dict):
        raise UbusError(INVALID_ARGUMENT)
    planned = []
    for opt, v in values.items():
        if not isinstance(opt, str) or not ucilib.NAME_RE.match(opt):
            raise UbusError(INVALID_ARGUMENT)
        planned.append((opt, [_text(x) for x in v] if isinstance(v, list) else _text(v)))
    lines = []
    for opt, v in planned:
        old = old_options.get(opt)
        if isinstance(v, list):
            if old is not None:
                lines.append(ucilib.delta_line("-", cfg, sec, opt))
            lines.extend(ucilib.delta_line("|", cfg, sec, opt, x) for x in v)
        elif v == "":
            if old is not None:
                lines.append(ucilib.delta_line("-", cfg, sec, opt))
        elif v != old:
            lines.append(ucilib.delta_line("=", cfg, sec, opt, v))
    return lines


def _section_dict(sec, index=None):
    d = {".anonymous": sec.anonymous, ".type": sec.type, ".name": sec.name}
    if index is not None:
        d[".index"] = index
    for opt, v in sec.options.items():
        d[opt] = list(v) if isinstance(v, list) else v
    return d


# ---- methods ---------------------------------------------------------------

def _configs(args, ctx):
    return {"configs": ucilib.Store(CONFDIR, SHARED_SAVEDIR).configs()}


def _get(args, ctx):
    sid = _session_of(args)
    cfg = _config_arg(args)
    sec_ref, opt = args.get("section"), args.get("option")
    with _Locked():
        if sid is not None:
            _check(ctx, sid, cfg, "read")
        store = _store(sid)
        store.lock(False)
        pkg = _load(store, cfg)
        if sec_ref is None:
            return {"values": {s.name: _section_dict(s, i) for i, s in enumerate(pkg.sections)}}
        if not isinstance(sec_ref, str):
            raise UbusError(INVALID_ARGUMENT)
        sec = pkg.resolve(sec_ref)
        if sec is None:
            return None
        if opt is None:
            return {"values": _section_dict(sec)}
        if not isinstance(opt, str) or opt not in sec.options:
            return None
        v = sec.options[opt]
        return {"value": list(v) if isinstance(v, list) else v}


def _writable(args, ctx, need_section=True):
    """(sid, cfg, store, pkg) of a write call, checks done, store locked."""
    sid = _session_of(args)
    cfg = _config_arg(args)
    if sid is not None:
        _check(ctx, sid, cfg, "write")
    store = _store(sid)
    store.lock(True)
    return sid, cfg, store, _load(store, cfg)


def _set(args, ctx):
    sec_ref, values = args.get("section"), args.get("values")
    if not isinstance(sec_ref, str) or not isinstance(values, dict):
        raise UbusError(INVALID_ARGUMENT)
    with _Locked():
        sid, cfg, store, pkg = _writable(args, ctx)
        sec = pkg.resolve(sec_ref)
        if sec is None:
            raise UbusError(NOT_FOUND)
        store.record(cfg, _set_lines(cfg, sec.name, values, sec.options))
    return None


def _add(args, ctx):
    type_, name = args.get("type"), args.get("name")
    values = args.get("values") or {}
    if not isinstance(type_, str) or not ucilib.TYPE_RE.match(type_):
        raise UbusError(INVALID_ARGUMENT)
    if name is not None and (not isinstance(name, str) or not ucilib.NAME_RE.match(name)):
        raise UbusError(INVALID_ARGUMENT)
    with _Locked():
        sid, cfg, store, pkg = _writable(args, ctx)
        if name is not None and pkg.find(name):
            raise UbusError(INVALID_ARGUMENT)
        _set_lines(cfg, "x", values, {})  # every value checked before anything is staged
        if name is None:
            sec = pkg.alloc(type_)
            head = ucilib.delta_line("+", cfg, sec.name, None, type_)
        else:
            sec = pkg.alloc(type_, name)
            head = ucilib.delta_line("=", cfg, name, None, type_)
        store.record(cfg, [head] + _set_lines(cfg, sec.name, values, {}))
        return {"section": sec.name}


def _delete(args, ctx):
    sec_ref, opt = args.get("section"), args.get("option")
    if not isinstance(sec_ref, str) or (opt is not None and not isinstance(opt, str)):
        raise UbusError(INVALID_ARGUMENT)
    with _Locked():
        sid, cfg, store, pkg = _writable(args, ctx)
        sec = pkg.resolve(sec_ref)
        if sec is None or (opt is not None and opt not in sec.options):
            raise UbusError(NOT_FOUND)
        store.record(cfg, [ucilib.delta_line("-", cfg, sec.name, opt)])
    return None


_CHANGE_NAMES = {"=": "set", "+": "add", "-": "remove", "|": "list-add", "~": "list-del",
                 "^": "order", "@": "rename"}


def _change_list(store, cfg):
    out = []
    for cmd, sec, opt, val in store.read_delta(cfg):
        entry = [_CHANGE_NAMES[cmd], sec]
        if opt is not None:
            entry.append(opt)
        if val is not None:
            entry.append(val)
        out.append(entry)
    return out


def _changes(args, ctx):
    sid = _session_of(args)
    cfg = _config_arg(args, required=False)
    with _Locked():
        if sid is not None:
            _check(ctx, sid, cfg, "read")
        store = _store(sid)
        store.lock(False)
        if cfg is not None:
            _load(store, cfg)
            return {"changes": _change_list(store, cfg)}
        out = {}
        for c in store.staged_configs():
            changes = _change_list(store, c)
            if changes:
                out[c] = changes
        return {"changes": out}


def _revert(args, ctx):
    with _Locked():
        sid = _session_of(args)
        cfg = _config_arg(args)
        if sid is not None:
            _check(ctx, sid, cfg, "write")
        if _pending():
            raise UbusError(PERMISSION_DENIED)
        store = _store(sid)
        store.lock(True)
        store.revert(cfg)
    return None


def _commit(args, ctx):
    with _Locked():
        sid, cfg, store, pkg = _writable(args, ctx)
        if _pending():
            raise UbusError(PERMISSION_DENIED)
        store.commit(cfg)
    return None


def _apply(args, ctx):
    sid = _session_of(args)
    if sid is None:
        raise UbusError(INVALID_ARGUMENT)
    rollback = args.get("rollback", False)
    timeout = args.get("timeout", DEFAULT_APPLY_TIMEOUT)
    if not isinstance(rollback, bool) or not isinstance(timeout, int) or isinstance(timeout, bool):
        raise UbusError(INVALID_ARGUMENT)
    with _Locked():
        _check(ctx, sid, None, "write")
        if rollback and _pending():
            raise UbusError(PERMISSION_DENIED)
        store = _store(sid)
        store.lock(True)
        try:
            cfgs = [c for c in store.staged_configs()
                    if store.read_delta(c) and os.path.isfile(store.config_path(c))]
            if not cfgs:
                raise UbusError(NO_RESPONSE)
            if rollback:
                for kind in ("files", "delta"):
                    os.makedirs(os.path.join(RUN_DIR, "snapshot-" + kind), exist_ok=True)
                for c in cfgs:
                    with open(store.config_path(c), "rb") as f:
                        ucilib.atomic_write(_snapshot_path("files", c), f.read())
                    with open(store.delta_path(c), "rb") as f:
                        ucilib.atomic_write(_snapshot_path("delta", c), f.read())
            for c in cfgs:
                store.commit(c)
        finally:
            store.unlock()
        if rollback:
            token = os.urandom(8).hex()
            deadline = time.time() + max(1, timeout)
            tmp = _pending_path() + ".tmp"
            with open(tmp, "w") as f:
                json.dump({"sid": sid, "configs": cfgs, "deadline": deadline, "token": token}, f)
            os.rename(tmp, _pending_path())
            _start_timer(token, deadline)
    return None


def _settle(args, ctx, restore):
    sid = _session_of(args)
    if sid is None:
        raise UbusError(INVALID_ARGUMENT)
    with _Locked():
        _check(ctx, sid, None, "write")
        p = _pending()
        if not p:
            raise UbusError(NO_RESPONSE)
        if p["sid"] != sid:
            raise UbusError(PERMISSION_DENIED)
        if restore:
            _restore(p)
        else:
            _clear_pending()
    return None


def _confirm(args, ctx):
    return _settle(args, ctx, restore=False)


def _rollback(args, ctx):
    return _settle(args, ctx, restore=True)


def _hangs(method, handler):
    """A method named in the state directory's "hang" file never answers
    (tests of callers' time limits)."""
    def call(args, ctx):
        try:
            with open(os.path.join(ctx.state_dir, "hang")) as f:
                if method in f.read().split():
                    while True:
                        time.sleep(1)
        except FileNotFoundError:
            pass
        return handler(args, ctx)
    return call


def objects():
    methods = {"configs": _configs, "get": _get, "set": _set, "add": _add, "delete": _delete,
               "changes": _changes, "revert": _revert, "commit": _commit, "apply": _apply,
               "confirm": _confirm, "rollback": _rollback}
    return {"uci": {m: _hangs(m, h) for m, h in methods.items()}}
