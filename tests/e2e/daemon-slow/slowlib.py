"""Helpers for the slow-cycle tests: the daemon helpers of tests/e2e/daemon
plus control of the sim's bus objects, engine and probe directories."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon"))
from daemonlib import Daemon, STATUS, check, configure, fail, read_doc  # noqa: E402,F401

STATE = os.environ.get("ORV_SIM_STATE", "/var/run/sim")
SIM = os.environ.get("ORV_SIM_DIR") or os.path.join(os.environ["ORV_SOURCE_DIR"], "sim")
LOCAL_PROBES = "/etc/orvane-daemon/probes.d"


def state_file(module, name, content):
    """Writes (or with None removes) a control or reply file of a stand-in."""
    d = os.path.join(STATE, module)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, name)
    if content is None:
        if os.path.exists(path):
            os.unlink(path)
        return
    if not isinstance(content, str):
        content = json.dumps(content)
    with open(path + ".tmp", "w") as f:
        f.write(content)
    os.replace(path + ".tmp", path)


def doc():
    with open(STATUS, "rb") as f:
        return json.loads(f.read())


def wait_doc(pred, timeout, what):
    """The first document that passes pred, within timeout seconds."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = doc()
            if pred(last):
                return last
        except (FileNotFoundError, ValueError, KeyError, TypeError):
            pass
        time.sleep(0.1)
    fail("%s: not seen within %ss; last document: %s" % (what, timeout, json.dumps(last)))


def put_probe(name, descriptor):
    os.makedirs(LOCAL_PROBES, exist_ok=True)
    with open(os.path.join(LOCAL_PROBES, name + ".tmp"), "w") as f:
        f.write(descriptor if isinstance(descriptor, str) else json.dumps(descriptor))
    os.replace(os.path.join(LOCAL_PROBES, name + ".tmp"), os.path.join(LOCAL_PROBES, name))


def lan_devices():
    """The two LAN devices of the lease fixture, in the neighbour table as the
    kernel learns them (complete, not permanent)."""
    for ip, mac in (("192.168.1.110", "aa:bb:cc:00:00:01"), ("192.168.1.111", "aa:bb:cc:00:00:02")):
        subprocess.run(["ip", "neigh", "replace", ip, "lladdr", mac, "dev", "br-lan", "nud", "stale"],
                       check=True)
