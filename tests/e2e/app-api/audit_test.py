"""Audit lines reach the system logger as auth.info with the tag and the
process id. The logger is a datagram socket at /dev/log in a mount namespace
of this test's own (the simulated router has none, which every other test
covers: calls succeed without a logger)."""

import os
import re
import socket
import subprocess

from appapi import COMMAND, check, finish, rerun_with_dev_log

# Re-run this script with a private /dev that has a /dev/log.
rerun_with_dev_log(__file__, "AUDIT_INNER")

log = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
log.bind("/dev/log")
log.settimeout(5)

p = subprocess.run([COMMAND, "call", "login"], capture_output=True, text=True,
                   input='{"username":"ro\\"ot","password":"wrong"}')
check('"invalid_credentials"' in p.stdout, "login refused")
try:
    line = log.recv(4096).decode()
except socket.timeout:
    line = ""
m = re.fullmatch(r'<38>\w{3} [ \d]\d \d\d:\d\d:\d\d orvane-app-api\[(\d+)\]: '
                 r'login fail user="ro\\"ot"\n?', line)  # musl's syslog(3) ends datagrams with \n
check(m is not None, "auth.info line with tag and pid: %r" % line)

log.close()
os.unlink("/dev/log")
p = subprocess.run([COMMAND, "call", "login"], capture_output=True, text=True,
                   input='{"username":"root","password":"wrong"}')
check('"invalid_credentials"' in p.stdout, "a vanished logger fails nothing")
finish()
