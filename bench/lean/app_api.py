"""Inside the simulated router: hyperfine on `call info` and `call status`
of the lean static app API (ORV_LEAN_BIN_DIR) beside the Debian build's
(ORV_BIN_DIR) and the floors, all with the native uci stand-in."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(top, "tests", "e2e", "app-api"))

from appapi import COMMAND, DAEMON_URL, Telemetry, login  # noqa: E402

if not shutil.which("hyperfine"):
    sys.exit("lean bench: hyperfine is not installed")

BIN = os.environ["ORV_BIN_DIR"]
LEAN = os.path.join(os.environ["ORV_LEAN_BIN_DIR"], "orvane-app-api")
FLOOR = os.path.join(BIN, "floor_call")
UCI_RUN = "uci -q show orvane-app-api"  # the one uci command a call runs
ROUNDS, RUNS = 8, 50

env = dict(os.environ, PATH=os.path.join(os.environ["ORV_BUILD_DIR"], "bench-uci") + ":" +
           os.environ["PATH"])
tok = login(name="bench")["access_token"]
work = tempfile.mkdtemp()
tokfile = os.path.join(work, "token.json")
with open(tokfile, "w") as f:
    json.dump({"access_token": tok}, f)

_, _, hostport, *rest = DAEMON_URL.split("/", 3)
port, path = int(hostport.rsplit(":", 1)[1]), "/" + rest[0]
# name, command, the floor it is measured against
cases = [
    ("lean call info", "exec %s call info <%s" % (LEAN, tokfile), "floor info"),
    ("Debian call info", "exec %s call info <%s" % (COMMAND, tokfile), "floor info"),
    ("floor info", "exec %s %s <%s" % (FLOOR, UCI_RUN, tokfile), None),
    ("lean call status", "exec %s call status <%s" % (LEAN, tokfile), "floor status"),
    ("Debian call status", "exec %s call status <%s" % (COMMAND, tokfile), "floor status"),
    ("floor status", "exec %s --get %d %s %s <%s" % (FLOOR, port, path, UCI_RUN, tokfile), None),
]
try:
    with Telemetry() as tel:
        # Each command answers before it is timed: a failing call would
        # otherwise be measured as a fast one.
        for name, cmd, _ in cases:
            r = subprocess.run(["sh", "-c", cmd], env=env, capture_output=True, timeout=30)
            if r.returncode != 0:
                sys.exit("lean bench: %s failed (%d): %s" % (name, r.returncode,
                                                             r.stderr.decode()[-300:]))
        # Rounds of every case in turn, pooled: the load of a shared machine
        # drifts over seconds, and one long run per case would put that
        # drift into the ratios.
        times = {name: [] for name, _, _ in cases}
        out = os.path.join(work, "hyperfine.json")
        for _ in range(ROUNDS):
            argv = ["hyperfine", "--warmup", "10", "--runs", str(RUNS), "--style", "none",
                    "--shell", "sh", "--export-json", out]
            for name, cmd, _ in cases:
                argv += ["-n", name, cmd]
            subprocess.run(argv, check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=env)
            for r in json.load(open(out))["results"]:
                times[r["command"]] += r["times"]
        median = {name: statistics.median(t) for name, t in times.items()}
        mean = {name: statistics.mean(t) for name, t in times.items()}
    print("endpoint: %s; token on stdin via sh -c; %d rounds of %d runs each" % (
        tel.kind, ROUNDS, RUNS))
    print("  %-20s %10s %10s %8s  %s" % ("", "median ms", "mean ms", "x floor", "goal"))
    goals = {"floor info": 1.5, "floor status": 2.0}
    for name, _, floor in cases:
        ratio = "%.2f" % (median[name] / median[floor]) if floor else ""
        goal = "<= %.1fx" % goals[floor] if floor and name.startswith("lean") else ""
        print("  %-20s %10.3f %10.3f %8s  %s" % (name, median[name] * 1e3, mean[name] * 1e3,
                                                ratio, goal))
finally:
    shutil.rmtree(work)
