"""Many clients at once and a flood of requests: the queue, the active count
and the in-flight set stay consistent, and no descriptor or memory leaks
(the test build runs the daemon under AddressSanitizer, whose leak report at
exit would land on stderr)."""

import json
import threading

from wwharness import DEDUP, QUEUED, Daemon, Syslog, check, connect, request, wait_until

CLIENTS = 32
ROUNDS = 40


def main():
    log = Syslog()
    d = Daemon()
    fds = d.settled_fds()
    replies = {}
    lock = threading.Lock()
    errors = []

    def worker(n):
        try:
            for i in range(ROUNDS):
                kind = i % 5
                if kind == 0:
                    r = request("status")
                    json.loads(r)
                    key = "status"
                elif kind == 1:
                    r = request("add 9-9 usb 1000")  # the same job from everyone
                    key = "same"
                elif kind == 2:
                    r = request("add %d-%d usb 1000" % (n, i))  # a job of its own
                    key = "own"
                elif kind == 3:
                    r = request("add 1-1 usb")  # really carried out, again and again
                    key = "live"
                else:
                    connect().close()
                    continue
                with lock:
                    replies.setdefault(key, []).append(r)
        except Exception as e:  # reported below
            errors.append(repr(e))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(CLIENTS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    check(not errors, "client errors: %s" % errors[:3])
    own = CLIENTS * (ROUNDS // 5)
    check(replies["own"].count(QUEUED) == own, "every distinct add queued")
    check(replies["same"].count(QUEUED) == 1 and replies["same"].count(DEDUP) == own - 1, "one shared add")
    check(all(r in (QUEUED, DEDUP) for r in replies["live"]), "live adds")

    # Wait for the live adds to end; what remains queued is exactly the
    # delayed jobs.
    def settled():
        st = d.status()
        return st["active"] == 0 and st["queue"] == own + 1
    wait_until(settled, 120, "live adds to finish")
    check(d.status() == {"queue": own + 1, "active": 0, "workers": 4}, "status %s" % d.status())
    processed = len(log.matching("processing add:usb:1-1 "))
    check(processed >= 1 and processed == replies["live"].count(QUEUED), "each queued live add ran once")
    # Nothing is left in flight: a fresh add of the same slot is queued.
    check(request("add 1-1 usb") == QUEUED, "in-flight set emptied")
    wait_until(lambda: d.status()["active"] == 0 and d.status()["queue"] == own + 1, 60, "last add")

    # The last status connection may still be draining (the daemon lingers
    # up to 100 ms on a closed connection), so give its descriptor a moment.
    try:
        wait_until(lambda: d.fds() == fds, 5, "descriptors back to %s" % fds)
    except AssertionError:
        check(False, "descriptors leaked: %s -> %s" % (fds, d.fd_targets()))
    # Queued jobs are discarded at shutdown; the sanitizer checks they are freed.
    check(d.stop() == 0, "exit 0")


if __name__ == "__main__":
    main()
    print("ok")
