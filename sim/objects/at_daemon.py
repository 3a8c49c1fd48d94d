"""The AT port service of the simulated router: the scan daemon asks it to
let go of a port before probing it.

State (in ctx.state_dir): close.log gets one line per call with the port;
a file named "hang" makes the call sleep that many seconds (default 30),
as a service that does not answer.
"""

import os
import time

from simlib.bus import UbusError, INVALID_ARGUMENT


def _close(args, ctx):
    port = args.get("at_port")
    if not isinstance(port, str) or not port:
        raise UbusError(INVALID_ARGUMENT)
    with open(os.path.join(ctx.state_dir, "close.log"), "a") as log:
        log.write(port + "\n")
    hang = os.path.join(ctx.state_dir, "hang")
    if os.path.exists(hang):
        with open(hang) as f:
            text = f.read().strip()
        time.sleep(float(text) if text else 30)
    return {"at_port": port, "closed": True}


def objects():
    return {"at-daemon": {"close": _close}}
