"""A second wwprobed never takes the socket of a running one (it exits 1 and
leaves the socket alone, also when it ends), and a socket left behind by a
daemon that died is replaced by the next one."""

import os
import signal
import subprocess

from wwharness import CLIENT, DAEMON, SOCK, Daemon, check, wait_until


def second_daemon_refused():
    first = Daemon()
    ino = os.stat(SOCK).st_ino
    r = subprocess.run([DAEMON], capture_output=True, text=True, timeout=60)
    check((r.returncode, r.stdout) == (1, ""), "second daemon: %r" % r)
    check(r.stderr == "wwprobed: socket path taken: %s is served by a running wwprobed\n" % SOCK,
          "second daemon stderr: %r" % r.stderr)
    check(os.stat(SOCK).st_ino == ino, "the running daemon's socket was replaced")
    s = subprocess.run([CLIENT, "status"], capture_output=True, text=True, timeout=30)
    check(s.returncode == 0, "first daemon unreachable after the second: %r" % s)
    check(first.stop() == 0, "first daemon's exit status")
    check(not os.path.exists(SOCK), "socket left after a clean stop")


def stale_socket_replaced():
    dead = Daemon()
    dead.proc.send_signal(signal.SIGKILL)
    dead.proc.wait(30)
    check(os.path.exists(SOCK), "a killed daemon leaves its socket")
    ino = os.stat(SOCK).st_ino
    d = Daemon()
    wait_until(lambda: os.stat(SOCK).st_ino != ino, 30, "a fresh socket")
    s = subprocess.run([CLIENT, "status"], capture_output=True, text=True, timeout=30)
    check(s.returncode == 0, "daemon after a stale socket: %r" % s)
    check(d.stop() == 0, "exit status")


if __name__ == "__main__":
    second_daemon_refused()
    stale_socket_replaced()
    print("ok")
