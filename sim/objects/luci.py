"""The web interface's `luci` object, the methods the app may reach: init
script actions and list, the root password, time zones, mounts, block
devices and LEDs. Replies follow the platform's shapes (no ok convention);
calls are recorded and can be made to fail or hang as simlib/fwd.py
describes (control files in $ORV_SIM_STATE/luci)."""

import os

from simlib import fwd
from simlib.bus import NOT_FOUND, UbusError

INIT_DIR = "/etc/init.d"


def _init_action(args):
    name = args.get("name")
    if not isinstance(name, str) or "/" in name or not os.path.isfile(os.path.join(INIT_DIR, name)):
        raise UbusError(NOT_FOUND)
    return {"result": True}


def _init_list(args):
    try:
        names = sorted(os.listdir(INIT_DIR))
    except OSError:
        names = []
    return {n: {"index": 50, "enabled": True} for n in names
            if os.path.isfile(os.path.join(INIT_DIR, n))}


def objects():
    return {"luci": {
        "setInitAction": fwd.method("setInitAction", _init_action),
        "setPassword": fwd.method("setPassword", lambda args: {"result": True}),
        "getInitList": fwd.method("getInitList", _init_list),
        "getTimezones": fwd.method("getTimezones", lambda args: {
            "UTC": {"tzstring": "UTC0"}, "Europe/Lisbon": {"tzstring": "WET0WEST,M3.5.0/1,M10.5.0"}}),
        "getMountPoints": fwd.method("getMountPoints", lambda args: {"result": [
            {"device": "/dev/root", "mount": "/", "size": 104857600, "avail": 52428800}]}),
        "getBlockDevices": fwd.method("getBlockDevices", lambda args: {}),
        "getLEDs": fwd.method("getLEDs", lambda args: {"green:status": {"brightness": 1}}),
    }}
