"""Runs a feed init script's functions through sim-rc and reads what the
recording procd stand-in saw."""

import os
import subprocess
import sys
import tempfile

# The scan daemon's harness (syslog catcher, UCI helpers, waits).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wwprobe"))

SRC = os.environ["ORV_SOURCE_DIR"]
FILES = os.path.join(SRC, "openwrt", "orvane", "files")


def init_script(name):
    return os.path.join(FILES, name + ".init")


class Record:
    def __init__(self):
        fd, self.path = tempfile.mkstemp(prefix="sim-rc.", dir="/var/run")
        os.close(fd)

    def run(self, script, action, env=None, **overrides):
        open(self.path, "w").close()
        e = dict(os.environ, SIM_RC_RECORD=self.path)
        e.update(env or {})
        args = ["sim-rc", script, action] + ["%s=%s" % kv for kv in overrides.items()]
        r = subprocess.run(args, capture_output=True, text=True, env=e, timeout=30)
        if r.returncode != 0:
            raise AssertionError("sim-rc %s %s: %d %s" % (script, action, r.returncode, r.stderr))
        with open(self.path) as f:
            return f.read().splitlines()


def signature(lines):
    """The checksum procd compares on reload, of the one instance started."""
    sigs = [l.split(" ", 1)[1] for l in lines if l.startswith("close ")]
    assert len(sigs) == 1, lines
    return sigs[0]


def uci(*args):
    subprocess.run(["uci"] + list(args), check=True, capture_output=True, timeout=10)
