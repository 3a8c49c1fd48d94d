"""procd's `service` object: `list` with the services and their instances."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "fixtures", "daemon-slow"))
import busfix  # noqa: E402


def objects():
    return {"service": {"list": busfix.method("service", "list")}}
