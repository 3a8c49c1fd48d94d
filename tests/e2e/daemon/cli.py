"""The command line: version line, help, usage errors."""

import subprocess

from daemonlib import BIN, check


def run(*args):
    return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=10)


for flag in ("-version", "--version", "-version=true"):
    r = run(flag)
    check(r.returncode == 0, "%s: exit %d" % (flag, r.returncode))
    check(r.stdout == "orvane-daemon 0.1.0-7\n", "%s: stdout %r" % (flag, r.stdout))
    check(r.stderr == "", "%s: stderr %r" % (flag, r.stderr))

for flag in ("-h", "-help", "--help"):
    r = run(flag)
    check(r.returncode == 0, "%s: exit %d" % (flag, r.returncode))
    check(r.stdout == "" and "-version" in r.stderr and "print version and exit" in r.stderr,
          "%s: usage on stderr: %r / %r" % (flag, r.stdout, r.stderr))

for args in (("-bogus",), ("-version=maybe",), ("-version", "-x"), ("-version", "extra"), ("start",)):
    r = run(*args)
    check(r.returncode == 2, "%s: exit %d" % (args, r.returncode))
    check(r.stdout == "" and "print version and exit" in r.stderr, "%s: %r" % (args, r.stderr))

r = run("start")
check(r.stderr.startswith("unexpected argument 'start'\n"), "stray argument named: %r" % r.stderr)
print("ok")
