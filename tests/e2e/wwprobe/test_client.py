"""wwprobec: the request lines it sends, its usage text and exit codes."""

import os
import signal
import socket
import threading
import time

import subprocess

from wwharness import DAEMON, SOCK, Daemon, Syslog, check, client, set_main, wait_until

USAGE = """Usage:
  wwprobec add <slot> <usb|pcie> [delay_seconds]
  wwprobec remove <section> [delay_seconds]
  wwprobec disable <slot> [delay_seconds]
  wwprobec scan [usb|pcie|all] [delay_seconds]
  wwprobec set-log-level <debug|info|notice|warn|err>
  wwprobec status
"""


class FakeDaemon:
    """Records what each connection sends (until the client's newline) and
    answers with a fixed reply."""

    def __init__(self, reply):
        os.makedirs(os.path.dirname(SOCK), exist_ok=True)
        if os.path.exists(SOCK):
            os.unlink(SOCK)
        self.srv = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.srv.bind(SOCK)
        self.srv.listen(8)
        self.reply = reply
        self.received = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            conn, _ = self.srv.accept()
            data = b""
            while not data.endswith(b"\n"):
                chunk = conn.recv(1024)
                if not chunk:
                    break
                data += chunk
            self.received.append(data)
            conn.sendall(self.reply)
            conn.close()

    def close(self):
        self.srv.close()
        os.unlink(SOCK)


def main():
    fake = FakeDaemon(b'{"code":1,"message":"invalid request"}\n')
    cases = [
        (["add", "1-1", "usb"], b"add 1-1 usb 0\n"),
        (["add", "1-1", "usb", "10"], b"add 1-1 usb 10\n"),
        (["remove", "1_1"], b"remove 1_1 0\n"),
        (["disable", "1-1", "4"], b"disable 1-1 4\n"),
        (["scan"], b"scan all 0\n"),
        (["scan", "usb"], b"scan usb 0\n"),
        (["scan", "usb", "5", "extra"], b"scan usb 5\n"),
        (["set-log-level", "debug"], b"set-log-level debug\n"),
        (["status", "anything"], b"status\n"),
        (["add", "x" * 600, "usb"], ("add " + "x" * 507 + "\n").encode()),
    ]
    for words, line in cases:
        r = client(*words)
        check(r.returncode == 0, "%s: exit %d" % (words, r.returncode))
        # The reply is printed as received, whatever its code.
        check(r.stdout == '{"code":1,"message":"invalid request"}\n', "%s: stdout %r" % (words, r.stdout))
        check(fake.received[-1] == line, "%s: sent %r" % (words, fake.received[-1]))
    sent = len(fake.received)

    for words in ([], ["add", "1-1"], ["set-log-level"], ["remove"], ["reboot"], ["add", "1", "usb", "1", "x"]):
        r = client(*words)
        check(r.returncode == 2 and r.stderr == USAGE and r.stdout == "", "usage for %s" % words)
    check(len(fake.received) == sent, "usage errors send nothing")

    # A daemon that accepts and never answers: the client gives up, exit 2.
    fake.close()
    mute = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    mute.bind(SOCK)
    mute.listen(8)
    r = client("status", timeout=60)
    check(r.returncode == 2 and r.stderr == "wwprobed did not answer in time\n", "mute daemon: %r" % r.stderr)
    mute.close()
    os.unlink(SOCK)

    # No daemon: about two seconds of retries, then exit 2.
    started = time.monotonic()
    r = client("status")
    took = time.monotonic() - started
    check(r.returncode == 2, "exit 2, got %d" % r.returncode)
    check(r.stderr.startswith("wwprobed unavailable at %s: " % SOCK), "message %r" % r.stderr)
    check(1.8 <= took < 10.0, "retried for about two seconds (%.2f s)" % took)


def daemon_start():
    """Start-up of the daemon itself: data files, old socket, log level."""
    log = Syslog()
    # Either data file missing: exit 1 before any socket exists.
    for name in ("modem_support.json", "modem_port_rule.json"):
        path = "/usr/share/tarvex/" + name
        os.rename(path, path + ".away")
        r = subprocess.run([DAEMON], capture_output=True, timeout=30)
        os.rename(path + ".away", path)
        check(r.returncode == 1, "%s missing: exit %d" % (name, r.returncode))
        check(not os.path.exists(SOCK), "no socket without " + name)
    check(len(log.matching("failed to load modem json file /usr/share/tarvex/")) == 2, "load failures logged")

    # A socket file left from an earlier run is replaced. The environment's
    # level wins over the configured one; set but empty, it is ignored.
    with open(SOCK, "w") as f:
        f.write("stale")
    set_main(scan_log_level="debug")
    d = Daemon({"TARVEX_SCAN_LOG_LEVEL": "error"})
    check(client("status").returncode == 0, "served on the replaced socket")
    check(client("scan", "usb", "600").returncode == 0, "scan queued")
    check(d.stop() == 0, "exit 0")
    check(log.matching("wwprobed started") == [] and log.matching("queued scan:usb") == [],
          "error level: notice and info dropped")
    d = Daemon({"TARVEX_SCAN_LOG_LEVEL": ""})
    log.wait_for("wwprobed started workers=4")
    client("set-log-level", "err")
    client("scan", "pcie", "600")
    check(log.matching("queued scan:pcie") == [], "set-log-level err drops info")
    client("set-log-level", "debug")
    client("scan", "all", "600")
    log.wait_for("queued scan:all delay=600 attempts=0")
    check(d.stop() == 0, "exit 0")

    # Started with SIGCHLD ignored (as some supervisors leave it): the
    # settings are still read, at once.
    set_main(scan_workers="6")
    started = time.monotonic()
    d = Daemon(preexec_fn=lambda: signal.signal(signal.SIGCHLD, signal.SIG_IGN))
    # Seven settings reads that each ran into their 3 s limit would take 21 s.
    check(time.monotonic() - started < 15, "start-up took %.1f s" % (time.monotonic() - started))
    check(d.status()["workers"] == 6, "settings read with SIGCHLD ignored: %s" % d.status())
    check(d.stop() == 0, "exit 0")


if __name__ == "__main__":
    main()
    daemon_start()
    print("ok")
