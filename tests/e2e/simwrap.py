"""Faults of a router command line itself (a hung `ubus` or `uci` call, an
odd exit status) for the whole-program tests: a wrapper put in the router's
wrapper directory, which comes before the real tools on every PATH of the
router (also rpcd's, and so its exec plugins'), for as long as a test needs
it."""

import contextlib
import os

WRAP_DIR = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "wrap")
USERLAND = os.environ.get("ORV_SIM_USERLAND", "")


@contextlib.contextmanager
def wrapped(tool, when, action):
    """While active, a run of TOOL whose arguments contain the words WHEN
    (e.g. "call uci changes") runs the shell command ACTION instead (e.g.
    "exec sleep 3600", "exit 7"); every other run is the real tool's."""
    real = os.path.join(USERLAND, "usr/bin", tool)
    path = os.path.join(WRAP_DIR, tool)
    os.makedirs(WRAP_DIR, exist_ok=True)
    tmp = path + ".new"
    with open(tmp, "w") as f:
        f.write('#!/bin/sh\ncase " $* " in *" %s "*) %s ;; esac\nexec %s "$@"\n'
                % (when, action, real))
    os.chmod(tmp, 0o755)
    os.rename(tmp, path)
    try:
        yield
    finally:
        os.unlink(path)
