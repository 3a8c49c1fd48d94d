"""procd's `system` object: `board` (identity of the router) and `reboot`
(recorded, not done: the call appends to reboot.log in the state dir; the
control file reboot.mode there makes it "hang" or "fail [CODE]")."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "fixtures", "daemon-slow"))
import busfix  # noqa: E402
from simlib import fwd  # noqa: E402


def reboot(args, ctx):
    def done():
        os.makedirs(ctx.state_dir, exist_ok=True)
        with open(os.path.join(ctx.state_dir, "reboot.log"), "a", encoding="utf-8") as log:
            log.write("%.3f reboot\n" % time.time())
        return None
    return fwd.answer(ctx, ["reboot"], done)


def objects():
    return {"system": {"board": busfix.method("system", "board"), "reboot": reboot}}
