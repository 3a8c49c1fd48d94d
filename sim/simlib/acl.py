"""rpcd's access control: ACL groups from /usr/share/rpcd/acl.d/*.json, the
groups a login section of /etc/config/rpcd grants, the session's "acls"
table built from them, and the `session access` test on that table.

A group file holds {"GROUP": {"description": ..., "read": {SCOPE: ...},
"write": {SCOPE: ...}}}. A scope is either an object of names to function
patterns ("ubus": {"obj": ["method", "get_*"]}) or a list of names, whose
function is then the permission itself ("uci": ["network"] grants
network/read in a read section). Names and functions are glob patterns."""

import fnmatch
import json
import os

from simlib import uci

ACL_DIR = "/usr/share/rpcd/acl.d"
CONFIG_DIR = "/etc/config"
NULL_SESSION = "0" * 32
UNAUTHENTICATED = "unauthenticated"
PERMS = ("read", "write")


def load_groups(acl_dir=ACL_DIR):
    """-> {group: {"read": {...}, "write": {...}}}; a group defined in
    several files gets the sections of all of them. Unreadable or broken
    files are skipped, as rpcd skips them."""
    groups = {}
    try:
        names = sorted(n for n in os.listdir(acl_dir) if n.endswith(".json"))
    except OSError:
        names = []
    for n in names:
        try:
            with open(os.path.join(acl_dir, n)) as f:
                doc = json.load(f)
        except (OSError, ValueError):
            continue
        if not isinstance(doc, dict):
            continue
        for group, body in doc.items():
            if not isinstance(body, dict):
                continue
            g = groups.setdefault(group, {})
            for perm in PERMS:
                if isinstance(body.get(perm), dict):
                    g.setdefault(perm, []).append(body[perm])
    return groups


def login_grants(user, config_dir=CONFIG_DIR):
    """-> (read patterns, write patterns) of the login section for user, or
    None when there is none."""
    store = uci.Store(config_dir, "/nonexistent")
    try:
        store.lock(False)
        pkg = store.load("rpcd", staged=False)
    except uci.UciError:
        return None
    finally:
        store.unlock()
    for s in pkg.sections:
        if s.type == "login" and s.options.get("username") == user:
            lists = []
            for perm in PERMS:
                v = s.options.get(perm, [])
                lists.append([v] if isinstance(v, str) else list(v))
            return tuple(lists)
    return None


def _granted(patterns, group):
    """A group is granted when a pattern matches it and no "!pattern" does."""
    hit = False
    for p in patterns:
        if p.startswith("!"):
            if fnmatch.fnmatchcase(group, p[1:]):
                return False
        elif fnmatch.fnmatchcase(group, p):
            hit = True
    return hit


def build_acls(groups, read, write):
    """The session's table, as login replies show it: "access-group" (group
    -> permissions held) and one entry per scope (name -> functions), keys
    in sorted order, functions in the order the groups grant them."""
    table = {}
    for group in sorted(groups):
        for perm, patterns in zip(PERMS, (read, write)):
            sections = groups[group].get(perm)
            if not sections or not _granted(patterns, group):
                continue
            table.setdefault("access-group", {}).setdefault(group, []).append(perm)
            for section in sections:
                for scope, val in section.items():
                    if isinstance(val, dict):
                        items = [(k, f) for k, fs in val.items() if isinstance(fs, list)
                                 for f in fs if isinstance(f, str)]
                    elif isinstance(val, list):
                        items = [(k, perm) for k in val if isinstance(k, str)]
                    else:
                        continue
                    dest = table.setdefault(scope, {})
                    for name, func in items:
                        funcs = dest.setdefault(name, [])
                        if func not in funcs:
                            funcs.append(func)
    return {scope: dict(sorted(entries.items())) for scope, entries in sorted(table.items())}


def null_acls(groups):
    """What the null session holds: the groups named unauthenticated."""
    return build_acls(groups, [UNAUTHENTICATED], [UNAUTHENTICATED])


def allowed(acls, scope, obj, func):
    for pat, funcs in acls.get(scope, {}).items():
        if fnmatch.fnmatchcase(obj, pat) and any(fnmatch.fnmatchcase(func, f) for f in funcs):
            return True
    return False
