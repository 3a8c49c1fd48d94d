"""The command line itself, run directly as rpcd runs it."""

import json
import os
import subprocess

from appapi import COMMAND, check, finish, login


def run(args, stdin="", env=None):
    return subprocess.run([COMMAND] + args, input=stdin, capture_output=True, text=True,
                          env=env)


for args in ([], ["help"]):
    p = run(args)
    check(p.returncode == 2 and p.stdout == "" and
          p.stderr == "usage: orvane-app-api list | call <method> | --version\n",
          "usage for %s" % args)
for flag in ("-v", "--version"):
    p = run([flag])
    check(p.returncode == 0 and p.stdout == "orvane-app-api 0.1.0-7\n", flag)

p = run(["call"])
check(p.returncode == 0 and p.stdout ==
      '{"api":1,"error":{"code":"bad_request","message":"missing method"},"ok":false}\n',
      "call without a method")
p = run(["list"])
sigs = json.loads(p.stdout)
check(p.returncode == 0 and len(sigs) == 20 and p.stdout.count("\n") == 1, "list: twenty methods")
check(sigs["packages"] == {"access_token": "string", "scope": "string", "query": "string",
                           "page": "Integer", "per_page": "Integer"}, "list: packages signature")

p = run(["call", "info", "extra", "words"], "{}")
check(json.loads(p.stdout)["ok"] is True, "extra words ignored")
for stdin in ("[1]", "null", "not json", "", "x" * (2 << 20)):
    p = run(["call", "status"], stdin)
    check(json.loads(p.stdout)["error"]["message"] == "invalid access token",
          "status with stdin %r" % stdin[:10])

# libcurl is loaded only by a status call whose daemon URL is not on loopback
# (where it is loaded at all: a static build links it in; LD_DEBUG is glibc's
# loader's)
dynamic = "(NEEDED)" in subprocess.run(["readelf", "-d", COMMAND], capture_output=True,
                                       text=True).stdout
if dynamic:
    env = dict(os.environ, LD_DEBUG="libs")
    p = run(["call", "info"], "{}", env)
    check("libcurl" not in p.stderr, "call info does not load libcurl")
    tok = login()["access_token"]
    p = run(["call", "status"], json.dumps({"access_token": tok}), env)
    check("libcurl" not in p.stderr, "call status on the loopback URL does not load libcurl")
    with open("/etc/config/orvane-app-api", "a") as f:
        f.write("\nconfig api 'main'\n\toption daemon_url 'http://localhost:8899/api/v1/status'\n")
    p = run(["call", "status"], json.dumps({"access_token": tok}), env)
    check("libcurl" in p.stderr, "call status on another URL loads libcurl")
finish()
