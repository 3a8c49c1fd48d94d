"""Before the first document, a signal during a cycle, and settings that
had to be replaced."""

import glob
import os
import signal
import time

from daemonlib import Daemon, FastCycleGate, check, configure, read_doc, request, slow_ip, wait_http


def term_during_cycle(d, which, rest):
    """SIGTERM while a cycle that has at least `rest` seconds to go runs:
    the daemon finishes it, logs the signal and exits 0."""
    sent = time.monotonic()
    d.proc.send_signal(signal.SIGTERM)
    rc = d.stop()
    check(rc == 0, "exit status after SIGTERM during a %s cycle: %r" % (which, rc))
    check(d.log()[-1].endswith("signal terminated: exiting"), "last line %r" % d.log()[-1:])
    check(time.monotonic() - sent > rest, "the running %s cycle was finished before exiting" % which)


configure(interval=1)
# Every fast cycle now lasts about a second (its read of the release file).
gate = FastCycleGate(1)

d = Daemon()
d.wait_log("http: listening on")
status, headers, body = wait_http()
check(status == 503, "GET before the first document: %d" % status)
check(body == b'{"error":"no snapshot yet"}', "503 body %r" % body)
check(headers.get("Content-Type") == "application/json", "503 content type")

read_doc(timeout=15)
# Wait until a cycle of the loop is running (the third read), then ask the
# daemon to stop: the cycle finishes first, then it exits 0.
deadline = time.monotonic() + 15
while time.monotonic() < deadline and gate.count() < 3:
    time.sleep(0.02)
calls = gate.count()
mtime = os.stat("/var/run/orvane/status.json").st_mtime
term_during_cycle(d, "fast", 0.5)
check(os.stat("/var/run/orvane/status.json").st_mtime > mtime, "the running cycle wrote its document")
check(gate.count() == calls, "no cycle started after the signal")
gate.stop()

# SIGTERM while the first slow cycle waits for a hung bus (the outside
# objects' provider stopped: every call runs to its limit): the cycle is cut
# short and the daemon exits 0 at once.
def bus_clients():
    with open("/proc/net/unix") as f:
        return sum(1 for line in f if line.rstrip().endswith("/var/run/ubus/ubus.sock"))


def pid_of(comm):
    for path in glob.glob("/proc/[0-9]*/comm"):
        try:
            with open(path) as f:
                if f.read().strip() == comm:
                    return int(path.split("/")[2])
        except OSError:
            pass
    return None


os.unlink("/var/run/orvane/status.json")
provider = pid_of("sim-provider")
os.kill(provider, signal.SIGSTOP)
try:
    before = bus_clients()
    prefix = slow_ip(0, "/tmp/orvd-unused", prog="true")
    d = Daemon(path_prefix=prefix)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and bus_clients() <= before:
        time.sleep(0.02)
    check(bus_clients() > before, "a slow cycle called the bus")
    sent = time.monotonic()
    rc = d.stop()
    took = time.monotonic() - sent
finally:
    os.kill(provider, signal.SIGCONT)
check(rc == 0, "exit status after SIGTERM during a hung slow cycle: %r" % rc)
check(d.log()[-1].endswith("signal terminated: exiting"), "last line %r" % d.log()[-1:])
check(took < 5, "exit took %.1fs" % took)


def left_behind():
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if prefix.encode() in f.read():
                    out.append(pid)
        except OSError:
            pass
    return out


check(left_behind() == [], "children left running: %r" % left_behind())

# SIGINT between cycles, once the loop runs (the second document).
if os.path.exists("/var/run/orvane/status.json"):
    os.unlink("/var/run/orvane/status.json")
d = Daemon()
read_doc(timeout=10, pred=lambda doc: len(doc["net"]["series"]["rx"]) >= 2)
rc = d.stop(signal.SIGINT)
check(rc == 0 and d.log()[-1].endswith("signal interrupt: exiting"), "SIGINT: %r %r" % (rc, d.log()[-1:]))

# Settings out of range or not an address: one line each, before the
# start-up line that shows what is used instead.
configure(interval=0, port=70000, listen="my router")
os.unlink("/var/run/orvane/status.json")
d = Daemon()
start = d.wait_log("starting 0.1.0-7 interval=1s http=127.0.0.1:8899")
lines = [l.split(" ", 3)[3] for l in d.log()]
check(lines[:4] == ['settings: interval "0" is out of range 1..300: using 1',
                    'settings: listen "my router" is not an address or host name: using 127.0.0.1',
                    'settings: port "70000" is out of range 1..65535: using 8899',
                    start.split(" ", 3)[3]], "settings lines: %r" % lines[:4])
d.wait_log("http: listening on 127.0.0.1:8899")
read_doc(timeout=10, pred=lambda doc: len(doc["net"]["series"]["rx"]) >= 2)
check(d.stop() == 0, "exit status")

# A file uci cannot parse: one line says so and what is used instead.
with open("/etc/config/orvane-daemon", "w") as f:
    f.write("config daemon 'main'\n\toption interval '5\n")
d = Daemon()
start = d.wait_log("starting 0.1.0-7")
lines = [l.split(" ", 3)[3] for l in d.log()]
check(lines[:2] == ["settings: uci show orvane-daemon failed (exit status 1): "
                    "using interval 2, listen 127.0.0.1, port 8899", start.split(" ", 3)[3]],
      "garbled settings: %r" % lines[:2])
check(d.stop() == 0, "exit status")
print("ok")
