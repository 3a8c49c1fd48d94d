#!/usr/bin/python3
"""Sends one AT command to a serial port and prints the modem's reply.

    atclient.py PORT COMMAND [LIMIT_SECONDS]

Exit 0 when the reply ends in OK, 1 on ERROR or when LIMIT_SECONDS pass
without a final line (no limit when not given: the caller's own time limit
applies), 2 when the port cannot be opened.
"""

import os
import select
import sys
import time


def main():
    if len(sys.argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    port, command = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) == 4 else None
    try:
        fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
    except OSError as e:
        sys.stderr.write("cannot open %s: %s\n" % (port, e.strerror))
        return 2
    os.write(fd, (command + "\r").encode("latin-1"))
    deadline = None if limit is None else time.monotonic() + limit
    reply = b""
    while True:
        wait = None if deadline is None else max(0.0, deadline - time.monotonic())
        ready, _, _ = select.select([fd], [], [], wait)
        if not ready:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        reply += chunk
        lines = [l.strip() for l in reply.replace(b"\r", b"\n").split(b"\n")]
        if b"OK" in lines or b"ERROR" in lines or any(l.startswith(b"+CME ERROR") for l in lines):
            break
    text = reply.replace(b"\r\n", b"\n").replace(b"\r", b"\n").decode("latin-1")
    sys.stdout.write(text)
    lines = [l.strip() for l in text.split("\n")]
    return 0 if "OK" in lines else 1


if __name__ == "__main__":
    sys.exit(main())
