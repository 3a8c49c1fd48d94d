"""procd's `system` object: `board` (identity of the router) and `reboot`
(recorded, not done: the call appends to reboot.log in the state dir)."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "fixtures", "daemon-slow"))
import busfix  # noqa: E402


def reboot(args, ctx):
    os.makedirs(ctx.state_dir, exist_ok=True)
    with open(os.path.join(ctx.state_dir, "reboot.log"), "a", encoding="utf-8") as log:
        log.write("%.3f reboot\n" % time.time())
    return None


def objects():
    return {"system": {"board": busfix.method("system", "board"), "reboot": reboot}}
