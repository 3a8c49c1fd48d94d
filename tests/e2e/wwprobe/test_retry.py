"""A failed add is retried after add_retry_delay, at most add_retry_max
times; an AT query that hangs is killed at its limit with its whole
process group and the profile is then found by the USB ids."""

import os
import shutil
import subprocess
import time

from wwharness import (QUEUED, DEDUP, MODEM, Daemon, Syslog, check, request, section_lines,
                       set_main, uci_get, wait_until)

NET = "/sys/bus/usb/devices/1-1/1-1:1.4/net/wwan0"



def main():
    log = Syslog()
    set_main(add_retry_delay="2", add_retry_max="2", at_timeout_model="1")
    saved = os.path.join(MODEM, "..", "wwan0.saved")
    shutil.move(NET, saved)  # the network device has not appeared yet
    d = Daemon()

    # Never appears: the first try and two retries, then give up.
    started = time.monotonic()
    check(request("add 1-1 usb\n") == QUEUED, "queued")
    log.wait_for("give up add slot=1-1 type=usb after 2 attempts", timeout=30)
    took = time.monotonic() - started
    check(len(log.matching("slot=1-1 type=usb has no net device yet")) == 3, "three tries")
    check(log.matching("retry add slot=1-1 type=usb next_delay=2 attempt=1/2") and
          log.matching("retry add slot=1-1 type=usb next_delay=2 attempt=2/2"), "retry lines")
    check(len(log.matching("processing add:usb:1-1 attempts=")) == 3, "processed three times")
    # Ready times are whole wall-clock seconds: a delay of 2 waits more than 1 s.
    check(took >= 2.0, "two retry delays passed (%.1f s)" % took)
    d.idle()
    check(section_lines("1_1") == [], "nothing written")

    # A fresh request while the retry waits is deduplicated against it.
    check(request("add 1-1 usb") == QUEUED, "fresh add")
    log.wait_for("slot=1-1 type=usb has no net device yet", count=4)
    log.wait_for("queued add:usb:1-1 delay=2 attempts=1", count=2)
    check(request("add 1-1 usb") == DEDUP, "dedup against the queued retry")
    # The device appears before the retry: the retry registers it. Its model
    # queries hang (the modem swallows them) and are killed after 1 s; the
    # USB ids then name the profile.
    for port in ("ttyUSB2", "ttyUSB3"):
        with open(os.path.join(MODEM, port + ".silent"), "w") as f:
            f.write("AT+CGMM AT+CGMM? AT+GMM")
    shutil.move(saved, NET)
    log.wait_for("added modem section=1_1 name=vx520-gl type=usb", timeout=40)
    check(len(log.matching("AT timeout port=/dev/ttyUSB")) == 6, "six model queries timed out")
    check(log.matching("AT timeout port=/dev/ttyUSB2 cmd=AT+CGMM?"), "timeout line names the command")
    check(uci_get("tarvex.1_1.name") == "vx520-gl", "registered by id")
    # Nothing of the killed queries is left running.
    ps = subprocess.run(["ps", "-eo", "pid,pgid,args"], capture_output=True, text=True).stdout
    check("atclient.py" not in ps, "AT clients left over:\n" + ps)
    check(d.stop() == 0, "exit 0")


if __name__ == "__main__":
    main()
    print("ok")
