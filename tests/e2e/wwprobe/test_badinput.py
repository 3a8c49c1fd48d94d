"""Bad input on the socket: long and binary lines, unknown words, missing
arguments, silent clients, names that are not plain names, and port paths
full of shell syntax. Clear invalid replies, nothing run, nothing lost."""

import json
import os
import socket
import subprocess
import time

from wwharness import (CLIENT, DENIED, INVALID, QUEUED, Daemon, Syslog, check, request, section_lines, set_main,
                       uci_get, wait_until)

ODD_PORTS = ["ttyUSB7;touch pwned-semi", "ttyUSB8$(touch pwned-subst)", "ttyUSB9`touch pwned-tick`",
             'ttyUSB6"x\\y']


def odd_modem():
    """USB device 3-1 whose serial ports have names full of shell syntax."""
    d = "/sys/bus/usb/devices/3-1"
    os.makedirs(d + "/3-1:1.0")
    os.makedirs(d + "/3-1:1.1/net/wwan5")
    os.symlink("../../../../bus/usb/drivers/option", d + "/3-1:1.0/driver")
    os.symlink("../../../../bus/usb/drivers/qmi_wwan", d + "/3-1:1.1/driver")
    for name in ODD_PORTS:
        os.makedirs(d + "/3-1:1.0/" + name)
        os.symlink("/dev/null", "/dev/" + name)


def main():
    log = Syslog()
    set_main(add_retry_max="0")
    odd_modem()
    d = Daemon()
    fds = d.settled_fds()

    cases = [
        b"x" * 5000,
        b"add " + b"1" * 600 + b" usb\n",
        b"\x00\xff\xfe binary \x01\n",
        b"add 1-1\n",
        b"remove\n",
        b"disable\n",
        b"set-log-level\n",
        b"frobnicate 1-1 usb\n",
        b"Status\n",
        b"add ../../../etc usb\n",
        b"add 1-1;reboot usb\n",
        b"add $(reboot) usb\n",
        b"add `id` pcie\n",
        b"remove network.lan\n",
        b"remove 1_1;reboot\n",
        b"disable ../1-1\n",
        b"scan \x1b[31m\n",
        b"   \n",
    ]
    for raw in cases:
        check(request(raw) == INVALID, "invalid reply for %r" % raw[:40])
    check(d.status()["queue"] == 0, "nothing queued")

    # A request cut at 511 bytes: what follows never counts.
    line = b"scan far" + b" " * 498 + b"12345"
    check(len(line) == 511 and request(line + b"9 tail\n") == QUEUED, "cut request queued")
    check(log.wait_for("queued scan:far delay=12345 attempts=0"), "delay read from the first 511 bytes")

    # Clients that connect and close, or never write, cost no reply and no
    # job, and the daemon keeps serving.
    for _ in range(20):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect("/var/run/tarvex/wwprobed.sock")
        s.close()
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.connect("/var/run/tarvex/wwprobed.sock")
    started = time.monotonic()
    check(json.loads(request("status")) == {"queue": 1, "active": 0, "workers": 4}, "served after silent client")
    check(time.monotonic() - started < 3, "silent client held the loop too long")
    silent.settimeout(5)
    check(silent.recv(100) == b"", "silent client: closed without a reply")
    silent.close()

    # Silent clients at once delay no one: each is dropped on its own
    # deadline while others get their replies, and more of them than the
    # daemon serves at once (64) only push the oldest out.
    held = []
    for _ in range(80):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect("/var/run/tarvex/wwprobed.sock")
        held.append(s)
    started = time.monotonic()
    r = subprocess.run([CLIENT, "status"], capture_output=True, text=True, timeout=30)
    check(r.returncode == 0 and json.loads(r.stdout)["queue"] == 1, "status beside silent clients")
    check(time.monotonic() - started < 3, "silent clients held the client %.1f s" % (time.monotonic() - started))
    for s in held:
        s.close()

    # Any local user may read the status; only root queues work or changes
    # the log level.
    def as_nobody(*words):
        r = subprocess.run([CLIENT] + list(words), capture_output=True, text=True, timeout=30, user=65534)
        check(r.returncode == 0, "client as nobody: %r" % r.stderr)
        return r.stdout
    check(json.loads(as_nobody("status"))["queue"] == 1, "status for anyone")
    for words in (["add", "1-1", "usb"], ["scan"], ["set-log-level", "debug"], ["disable", "1-1"]):
        check(as_nobody(*words) == DENIED, "denied for nobody: %s" % words)
    check(d.status()["queue"] == 1, "nothing queued by nobody")

    # Port paths with shell syntax reach the shell only as data.
    check(request("add 3-1 usb") == QUEUED, "odd modem queued")
    log.wait_for("slot=3-1 type=usb has no valid AT port yet ports=4")
    log.wait_for("give up add slot=3-1 type=usb after 0 attempts")
    for place in (".", "/", "/tmp", "/var/run/tarvex"):
        check(not [f for f in os.listdir(place) if f.startswith("pwned")], "shell ran in " + place)
    closed = open(os.path.join(os.environ["ORV_SIM_STATE"], "at_daemon", "close.log")).read().splitlines()
    check(sorted(closed) == sorted("/dev/" + p for p in ODD_PORTS), "close calls: %r" % closed)
    check(section_lines("3_1") == [] and uci_get("tarvex.main.modem_count") is None, "nothing written")

    try:
        wait_until(lambda: d.fds() == fds, 5, "descriptors back to %s" % fds)
    except AssertionError:
        check(False, "descriptors leaked: %s -> %s" % (fds, d.fd_targets()))
    check(d.stop() == 0, "exit 0")


if __name__ == "__main__":
    main()
    print("ok")
