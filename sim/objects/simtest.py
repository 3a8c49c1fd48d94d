"""A small object for the sim's own tests of the bus tool."""

import os
import time

from simlib.bus import UbusError, NOT_FOUND


def _fail(args, ctx):
    raise UbusError(int(args.get("code", 9)))


def _sleep(args, ctx):
    with open(os.path.join(ctx.state_dir, "sleep.pid"), "w") as f:
        f.write(str(os.getpid()))
    time.sleep(float(args.get("seconds", 60)))
    return {"slept": True}


def _count(args, ctx):
    """Counts calls in the state directory, so state survives calls."""
    path = os.path.join(ctx.state_dir, "count")
    try:
        with open(path) as f:
            n = int(f.read())
    except FileNotFoundError:
        n = 0
    with open(path, "w") as f:
        f.write(str(n + 1))
    return {"count": n + 1, "state_dir": ctx.state_dir}


def _spawn(args, ctx):
    """Leaves a forked process running that still holds the reply pipe."""
    if os.fork() == 0:
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        time.sleep(float(args.get("seconds", 3)))
        os._exit(0)
    return {"spawned": True}


def _replythenerr(args, ctx):
    raise UbusError(NOT_FOUND, reply={"x": "y"})


def objects():
    return {
        "simtest": {
            "echo": lambda args, ctx: args,
            "empty": lambda args, ctx: {},
            "noreply": lambda args, ctx: None,
            "rich": lambda args, ctx: {
                "str": "a\"b\\c\n\t\x01 \u00e9", "int": 42, "neg": -5, "big": 1234567890123,
                "bool": True, "dbl": 1.5, "tbl": {"k": "v"}, "arr": [1, "x"],
                "emptytbl": {}, "emptyarr": []},
            "fail": _fail,
            "sleep": _sleep,
            "count": _count,
            "replythenerr": _replythenerr,
            "spawn": _spawn,
            "crash": lambda args, ctx: 1 // 0,
        },
    }
