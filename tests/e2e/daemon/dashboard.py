"""The shipped dashboard's queries, for the tests that check them against
the daemon's metrics and a real server."""

import json
import os
import re
import subprocess

PATH = os.path.join(os.environ.get("ORV_SOURCE_DIR", "."), "dashboards", "orvane-routers.json")


def panels():
    """(title, [expr, ...]) of every panel."""
    with open(PATH) as f:
        dash = json.load(f)
    return [(p["title"], [t["expr"] for t in p.get("targets", [])]) for p in dash["panels"]]


def metric_names():
    """Every metric name a query names."""
    names = set()
    for _, exprs in panels():
        for e in exprs:
            names.update(re.findall(r"\borvane_[a-z0-9_]+", e))
    return names


def concrete(expr, instance):
    """The query as the server gets it from the dashboard for one router
    (`instance` holds no regular-expression characters)."""
    return expr.replace("$instance", instance).replace("$__rate_interval", "1m")


def soc_sensor(millicelsius=48500):
    """A SoC thermal zone as routers have one (the sim's sysfs has none), on
    a tmpfs over /sys/class/thermal of the sim's own mount namespace."""
    root = "/sys/class/thermal"
    subprocess.run(["mount", "-t", "tmpfs", "sim-thermal", root], check=True, timeout=10)
    os.makedirs(root + "/thermal_zone0")
    with open(root + "/thermal_zone0/type", "w") as f:
        f.write("cpu-thermal\n")
    with open(root + "/thermal_zone0/temp", "w") as f:
        f.write("%d\n" % millicelsius)
