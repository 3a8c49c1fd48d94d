"""Helpers of the package and crontab whole-command tests: calls through
the simulated rpcd path with a ubus time limit that fits the package
actions, the apk stand-in's control files, and the package's uci-defaults
script."""

import json
import os
import subprocess

from appapi import STATE_DIR

APK_STATE = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "apk")
HISTORY = os.path.join(STATE_DIR, "history.json")
DEFAULTS = os.path.join(os.environ.get("ORV_SOURCE_DIR", ""), "openwrt", "orvane", "files",
                        "orvane-app-api.uci-defaults")


def bus(method, args, limit=60):
    """-> (reply or None, ubus exit status, stderr); `limit` is ubus -t."""
    p = subprocess.run(["ubus", "-t", str(limit), "call", "orvane-app-api", method, json.dumps(args)],
                       capture_output=True, text=True, timeout=limit + 30)
    reply = json.loads(p.stdout) if p.stdout.strip() else None
    return reply, p.returncode, p.stderr


def apk_mode(cmd, mode=None):
    path = os.path.join(APK_STATE, cmd + ".mode")
    if mode is None:
        if os.path.exists(path):
            os.unlink(path)
        return
    with open(path, "w") as f:
        f.write(mode + "\n")


def apk_calls():
    try:
        with open(os.path.join(APK_STATE, "calls.log")) as f:
            return [json.loads(line) for line in f]
    except FileNotFoundError:
        return []


def history():
    try:
        with open(HISTORY) as f:
            return json.load(f)["items"]
    except FileNotFoundError:
        return []


def uci(*args):
    return subprocess.run(["uci", *args], capture_output=True, text=True).stdout.strip()


def run_defaults():
    """The package's uci-defaults script, as an install runs it."""
    return subprocess.run(["sh", DEFAULTS], capture_output=True, text=True, timeout=30).returncode
