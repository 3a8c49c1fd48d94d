"""What a person at the shell sees from wwprobed and wwprobec: help and
version lines, refused invocations with their exit status and message, and
fatal start-up errors on stderr as well as in syslog."""

import errno
import os
import shutil
import subprocess

from wwharness import BIN, CLIENT, DAEMON, SOCK, Syslog, check

CLIENT_USAGE = "Usage:\n  wwprobec add <slot> <usb|pcie> [delay_seconds]\n"


def run(program, *args):
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=30)


def version_of(program):
    r = run(os.path.join(BIN, program), "--version")
    check(r.returncode == 0 and r.stderr == "", "%s --version: %r" % (program, r))
    return r.stdout


def daemon_cli():
    for flag in ("--help", "-h"):
        r = run(DAEMON, flag)
        check(r.returncode == 0 and r.stderr == "" and r.stdout.startswith("Usage: wwprobed [--help | --version]\n")
              and SOCK in r.stdout, "%s: %r" % (flag, r))
    for flag in ("--version", "-v"):
        r = run(DAEMON, flag)
        check((r.returncode, r.stdout, r.stderr) == (0, "wwprobed 0.1.0-7\n", ""), "%s: %r" % (flag, r))
    # Nothing starts: no socket is made for any of these.
    for args, bad in ((["start"], "start"), (["--verbose"], "--verbose"), (["-x", "--help"], "-x"),
                      (["--help", "extra"], "extra"), (["--version", "--help"], "--help"), ([""], "")):
        r = run(DAEMON, *args)
        check(r.returncode == 2 and r.stdout == "", "%s: exit %d" % (args, r.returncode))
        check(r.stderr.startswith("wwprobed: unexpected argument '%s'\nUsage: wwprobed" % bad), "%s: %r" % (args, r.stderr))
        check(not os.path.exists(SOCK), "%s: no socket" % args)


def daemon_fatal():
    log = Syslog()
    path = "/usr/share/tarvex/modem_port_rule.json"
    os.rename(path, path + ".away")
    r = run(DAEMON)
    os.rename(path + ".away", path)
    line = "failed to load modem json file %s: %s" % (path, os.strerror(errno.ENOENT))
    check((r.returncode, r.stdout, r.stderr) == (1, "", "wwprobed: %s\n" % line), "data file missing: %r" % r)
    log.wait_for(line)
    # Present but not JSON: the file and the reason.
    path = "/usr/share/tarvex/modem_support.json"
    os.rename(path, path + ".away")
    with open(path, "w") as f:
        f.write("{not json")
    r = run(DAEMON)
    os.replace(path + ".away", path)
    check(r.stderr == "wwprobed: failed to load modem json file %s: not valid JSON\n" % path, "garbled: %r" % r)

    # The socket path taken by something that is not a socket file: the
    # old-socket removal cannot clear it and the bind fails.
    os.makedirs(SOCK)
    r = run(DAEMON)
    shutil.rmtree(SOCK)
    line = "failed to setup socket %s: %s" % (SOCK, os.strerror(errno.EADDRINUSE))
    check((r.returncode, r.stdout, r.stderr) == (1, "", "wwprobed: %s\n" % line), "socket in use: %r" % r)
    log.wait_for(line)


def client_cli():
    # The client's command words are its whole command line: --help is a
    # word it does not know, with the usage text and exit 2.
    for words in ([], ["--help"], ["-h"], ["--version", "x"], ["help"], ["add"], ["add", "1-1"],
                  ["add", "1-1", "usb", "5", "x"], ["remove"], ["remove", "1_1", "5", "x"],
                  ["disable"], ["set-log-level"], ["set-log-level", "debug", "x"], ["Status"]):
        r = run(CLIENT, *words)
        check(r.returncode == 2 and r.stdout == "" and r.stderr.startswith(CLIENT_USAGE),
              "%s: exit %d, %r" % (words, r.returncode, r.stderr))
    r = run(CLIENT, "status")
    check(r.returncode == 2 and r.stderr.startswith("wwprobed unavailable at %s: " % SOCK), "no daemon: %r" % r)


def one_version():
    # Every program of the stack prints the same version-release.
    want = version_of("orvane-daemon").split(" ", 1)[1]
    for program in ("wwprobed", "wwprobec", "sms-pdu", "orvane-app-api"):
        check(version_of(program) == "%s %s" % (program, want), "%s version vs orvane-daemon %s" % (program, want))


if __name__ == "__main__":
    daemon_cli()
    daemon_fatal()
    client_cli()
    one_version()
    print("ok")
