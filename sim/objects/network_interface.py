"""netifd's `network.interface` object: `dump` of every logical interface."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "fixtures", "daemon-slow"))
import busfix  # noqa: E402


def objects():
    return {"network.interface": {"dump": busfix.method("network_interface", "dump")}}
