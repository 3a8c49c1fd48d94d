"""Committed UCI configuration as the object modules see it, read with the
router's `uci` (staged changes are not the service's)."""

import os
import subprocess


def section(config, name):
    """-> (type, {option: value or [values]}) of config.name, or None."""
    if not isinstance(name, str) or not name or "." in name:
        return None
    # An empty staging directory: only what is committed counts.
    empty = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "uci-none")
    os.makedirs(empty, exist_ok=True)
    try:
        out = subprocess.run(["uci", "-q", "-t", empty, "show", "%s.%s" % (config, name)],
                             capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    stype, options = None, {}
    for line in out.splitlines():
        key, _, value = line.partition("=")
        path = key.split(".")
        if len(path) == 2:
            stype = value
        elif len(path) == 3:
            options[path[2]] = _unquote(value)
    return (stype, options) if stype else None


def _unquote(text):
    """uci show's value: words in single quotes ('\\'' for a quote); a list
    is several of them separated by blanks."""
    words, cur, i, inq = [], [], 0, False
    while i < len(text):
        c = text[i]
        if c == "'":
            inq = not inq
        elif c == "\\" and not inq and i + 1 < len(text):
            i += 1
            cur.append(text[i])
        elif c == " " and not inq:
            words.append("".join(cur))
            cur = []
        else:
            cur.append(c)
        i += 1
    words.append("".join(cur))
    return words[0] if len(words) == 1 else words
