"""Runs hyperfine on the app API calls inside the simulated router and
prints each figure beside the hello-world floor."""

import json
import os
import statistics
import subprocess
import sys
import tempfile

top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(top, "tests", "e2e", "app-api"))

from appapi import COMMAND, DAEMON_URL, Telemetry, login  # noqa: E402

BIN = os.environ["ORV_BIN_DIR"]
HELLO = os.path.join(BIN, "hello_static")
FLOOR = os.path.join(BIN, "floor_call")
UCI_RUN = "uci -q show orvane-app-api"  # the one uci command a call runs


def hyperfine(cases, shell):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        argv = ["hyperfine", "--warmup", "20", "--min-runs", "200", "--style", "none",
                "--export-json", out.name]
        if shell:
            argv += ["--shell", "sh"]
        else:
            argv += ["-N"]
        for name, cmd in cases:
            argv += ["-n", name, cmd]
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return json.load(open(out.name))["results"]


def show(results, floors):
    """floors: command name -> the name of its floor among results."""
    by_name = {r["command"]: r for r in results}
    for r in results:
        floor = by_name[floors.get(r["command"], results[-1]["command"])]
        deciles = statistics.quantiles(r["times"], n=10)
        print("  %-44s median %7.3f ms  p10-p90 %.3f-%.3f ms  (%.2fx %s)" % (
            r["command"], r["median"] * 1e3, deciles[0] * 1e3, deciles[-1] * 1e3,
            r["median"] / floor["median"], floor["command"]))


tok = login(name="bench")["access_token"]
with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
    json.dump({"access_token": tok}, f)
    tokfile = f.name

# The settings come from the router's real uci on every call.
print("call info, stdin /dev/null, direct exec:")
show(hyperfine([("orvane-app-api call info", COMMAND + " call info"),
                ("floor: hello + its uci run", FLOOR + " " + UCI_RUN),
                ("hello_static", HELLO)], shell=False),
     {"orvane-app-api call info": "floor: hello + its uci run"})

_, _, hostport, *rest = DAEMON_URL.split("/", 3)
port, path = int(hostport.rsplit(":", 1)[1]), "/" + rest[0]
with Telemetry() as tel:
    print("call status, token on stdin via sh -c, endpoint %s:" % tel.kind)
    show(hyperfine(
        [("orvane-app-api call status", "exec %s call status <%s" % (COMMAND, tokfile)),
         ("floor: hello + loopback GET + uci run",
          "exec %s --get %d %s %s <%s" % (FLOOR, port, path, UCI_RUN, tokfile)),
         ("orvane-app-api call info", "exec %s call info <%s" % (COMMAND, tokfile)),
         ("floor: hello + its uci run", "exec %s %s <%s" % (FLOOR, UCI_RUN, tokfile)),
         ("hello_static", "exec %s <%s" % (HELLO, tokfile))], shell=True),
         {"orvane-app-api call status": "floor: hello + loopback GET + uci run",
          "orvane-app-api call info": "floor: hello + its uci run"})
os.unlink(tokfile)
