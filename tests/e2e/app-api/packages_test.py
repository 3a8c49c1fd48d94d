"""Package listings and actions through the rpcd path on the simulated
router, with the apk stand-in: scopes, queries, pages, refused input,
failures, the history, and a hung apk killed at its limit."""

import os
import time

from appapi import check, error_of, finish, login, restart_rpcd
from pkgtest import APK_STATE, apk_calls, apk_mode, bus, history, run_defaults

token = login()["access_token"]
F = "name,version,description,arch,license,origin,installed-size,file-size"


def packages(**args):
    return bus("packages", dict(args, access_token=token))[0]


def action(act, **args):
    return bus("action", {"access_token": token, "action": act, "args": args})[0]


inst = packages(scope="installed")
names = [i["name"] for i in inst["items"]]
check(inst["ok"] and inst["total"] == 6 and names == sorted(names), "installed: all, by name")
check(all(i["installed"] for i in inst["items"]), "installed: every item installed")
curl = [i for i in inst["items"] if i["name"] == "curl"][0]
check(curl["upgradable"] and curl["target_version"] == "8.6.0-r1" and curl["version"] == "8.5.0-r1"
      and curl["installed_size"] == 81920, "installed: upgrade target from the upgradable map")
check(["query", "--fields", F, "--format", "json", "--installed", "--from", "system", "*"] in apk_calls(),
      "installed listing runs apk with the pattern *")

vim = packages(scope="available", query="VIM")
check([i["name"] for i in vim["items"]] == ["vim", "vim-runtime"] and not vim["items"][0]["installed"],
      "available: query VIM")
check(apk_calls()[-2][-1] == "*vim*", "query passed as *vim*")
up = packages(scope="upgradable")
check([(i["name"], i["installed_version"], i["version"]) for i in up["items"]] ==
      [("curl", "8.5.0-r1", "8.6.0-r1"), ("libcurl4", "8.5.0-r1", "8.6.0-r1")], "upgradable scope")
page = packages(scope="available", page=2, per_page=3)
check((page["page"], page["per_page"], page["total"], page["pages"]) == (2, 3, 10, 4) and
      [i["name"] for i in page["items"]] == ["htop", "libcurl4", "nano"], "second page of three")
last = packages(scope="available", page="99", per_page=500)
check((last["page"], last["per_page"], len(last["items"])) == (1, 100, 10), "page beyond the last")

before = len(apk_calls())
for args, want in [
    ({"scope": "all"}, ("bad_request", "unknown scope")),
    ({"scope": "installed", "query": "a b"}, ("bad_request", "invalid query")),
    ({"scope": "installed", "query": "$(reboot)"}, ("bad_request", "invalid query")),
    ({"scope": "available", "query": "*"}, ("bad_request", "invalid query")),
    ({"scope": "available", "query": "x" * 65}, ("bad_request", "invalid query")),
]:
    check(error_of(packages(**args)) == want, "refused listing %r" % args)
for name, args, want in [
    ("packages.remove", {}, ("bad_request", "package name required")),
    ("packages.remove", {"name": "-x"}, ("forbidden_action", "invalid package name")),
    ("packages.remove", {"name": "nano;reboot"}, ("forbidden_action", "invalid package name")),
    ("packages.upgrade", {"name": "../../bin/sh"}, ("forbidden_action", "invalid package name")),
    ("packages.upgrade", {"name": "a b"}, ("forbidden_action", "invalid package name")),
    ("packages.install", {"name": "nano"}, ("forbidden_action", "unknown action")),
]:
    check(error_of(action(name, **args)) == want, "refused %s %r" % (name, args))
check(len(apk_calls()) == before and history() == [], "refused input runs and records nothing")

apk_mode("update", "fail")
bad = action("packages.refresh", name="ignored")
check(error_of(bad) == ("action_failed", "package action failed") and bad["error"]["detail"] ==
      "ERROR: https://downloads.example.invalid/sim/aarch64_generic/packages.adb: UNTRUSTED signature"
      " | key sim-build-key.rsa.pub is not in /etc/apk/keys | install the key or check the repository",
      "failed refresh: the ERROR line and its continuations")
apk_mode("update")
apk_mode("query", "fail")
q = packages(scope="installed")
check(error_of(q) == ("data_unavailable", "package query failed") and
      q["error"]["detail"].startswith("exit status 1: ERROR: unable to open the package database"),
      "failed listing")
apk_mode("query")

upg = action("packages.upgrade", name="curl")
check(upg["ok"] and upg["action"] == "packages.upgrade" and
      "Upgrading curl (8.5.0-r1 -> 8.6.0-r1)" in upg["result"]["stdout"] and
      isinstance(upg["result"]["duration_ms"], int), "upgrade of one package")
check(apk_calls()[-1] == ["upgrade", "curl"], "upgrade runs apk upgrade NAME")
check([i["name"] for i in packages(scope="upgradable")["items"]] == ["libcurl4"], "curl upgraded")
rm = action("packages.remove", name="nano")
check(rm["ok"] and "Purging nano" in rm["result"]["stdout"] and apk_calls()[-1] == ["del", "nano"],
      "remove")
check("nano" not in [i["name"] for i in packages(scope="installed")["items"]], "nano removed")

h = packages(scope="history", page=3, per_page=1)
check((h["page"], h["pages"], h["total"], h["per_page"]) == (1, 1, 3, 3), "history page")
check([(o["action"], o.get("target"), o["ok"]) for o in h["items"]] ==
      [("packages.remove", "nano", True), ("packages.upgrade", "curl", True),
       ("packages.refresh", None, False)], "history newest first, refresh without target")
check(h["items"] == list(reversed(history())), "history scope is the file's records")

# A hung apk through rpcd: the limit raised by the package's uci-defaults.
check(run_defaults() == 0, "uci-defaults script ran")
restart_rpcd()
apk_mode("update", "hang")
t0 = time.monotonic()
hung, rc, _ = bus("action", {"access_token": token, "action": "packages.refresh"})
took = time.monotonic() - t0
check(rc == 0 and hung is not None and error_of(hung) == ("action_failed", "package action failed")
      and hung["error"]["detail"] ==
      "timeout after 45s: fetch https://downloads.example.invalid/sim/aarch64_generic/packages.adb",
      "hung refresh answered with the timeout detail")
check(45 <= took < 55, "killed at its 45 s limit (%.1f s)" % took)
with open(os.path.join(APK_STATE, "hang.pid")) as f:
    helper = int(f.read())
deadline = time.monotonic() + 20
while os.path.exists("/proc/%d" % helper) and time.monotonic() < deadline:
    time.sleep(0.1)
check(not os.path.exists("/proc/%d" % helper), "apk's helper died with its process group")
rec = history()[-1]
check(rec["action"] == "packages.refresh" and rec["ok"] is False and 45000 <= rec["duration_ms"] < 52000
      and rec["output"].startswith("fetch "), "hung refresh recorded")
apk_mode("update")
finish()
