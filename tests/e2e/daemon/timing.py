"""Timers and connection limits: ticks missed while the daemon could not
run are held, at most one per timer; a connection that does not send its
request header in time is closed."""

import os
import signal
import socket
import time

from daemonlib import Daemon, FastCycleGate, check, configure, read_doc

configure(interval=1)
gate = FastCycleGate(0)
d = Daemon()
read_doc(timeout=10, pred=lambda doc: len(doc["net"]["series"]["rx"]) >= 2)


def calls_since(t):
    return [x - t for x in list(gate.times) if x >= t]


# Stopped for 10.5 s, the fast timer falls due ten times and the slow timer
# at least once; once running again the daemon makes up one fast cycle at
# once (then keeps its period), not ten in a row, while the held slow cycle
# runs beside it.
d.proc.send_signal(signal.SIGSTOP)
time.sleep(10.5)
resumed = time.time()
d.proc.send_signal(signal.SIGCONT)
time.sleep(2)
after = calls_since(resumed)
# "At once" allows for a loaded machine scheduling the daemon and its child.
AT_ONCE = 0.8
check(len(after) >= 1 and after[0] < AT_ONCE, "a held tick runs at once: %r" % after)
check(len([t for t in after if t < AT_ONCE]) <= 2, "missed ticks are not made up: %r" % after)
check(len([t for t in after if t < 1.95]) <= 3, "period kept after the pause: %r" % after)

# Header limit: a silent connection and one with half a header are closed
# after about 5 seconds.
for first in (b"", b"GET /api/v1/status HTTP/1.1\r\nHost: x\r\n"):
    s = socket.create_connection(("127.0.0.1", 8899))
    s.sendall(first)
    start = time.monotonic()
    s.settimeout(30)
    while s.recv(4096):
        pass
    took = time.monotonic() - start
    s.close()
    check(4 <= took <= 8, "connection with %r closed after %.1fs" % (first, took))

check(d.stop() == 0, "exit status")
gate.stop()
print("ok")
