"""`orvane.bandix`, the traffic monitor bridge: status, limits, connections
and dns_stats, each an envelope {"ok", "data", "error"}. A device of the
status fixture may give "last_ago" (seconds) in place of "last"; it is
turned into a Unix time at each call so that devices stay recent.

The settings the app may change (limit_default_set, whitelist_add,
whitelist_delete, whitelist_enabled, hostname_set) are recorded and
answered as simlib/fwd.py describes, with the same state directory."""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "fixtures", "daemon-slow"))
import busfix  # noqa: E402
from simlib import fwd  # noqa: E402

SETTERS = ("limit_default_set", "whitelist_add", "whitelist_delete", "whitelist_enabled",
           "hostname_set")


def _fresh(reply):
    data = reply.get("data") if isinstance(reply, dict) else None
    devices = data.get("d") if isinstance(data, dict) else None
    for dev in devices if isinstance(devices, list) else []:
        if isinstance(dev, dict) and "last_ago" in dev:
            dev["last"] = int(time.time()) - int(dev.pop("last_ago"))
    return reply


def objects():
    methods = {
        "status": busfix.method("bandix", "status", _fresh),
        "limits": busfix.method("bandix", "limits"),
        "connections": busfix.method("bandix", "connections"),
        "dns_stats": busfix.method("bandix", "dns_stats"),
    }
    for name in SETTERS:
        methods[name] = fwd.method(name, fwd.ok())
    return {"orvane.bandix": methods}
