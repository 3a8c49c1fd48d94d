#!/usr/bin/python3
"""The telemetry daemon's cellular summary on the simulated router: three
modems of different families, a failing and recovering bus method, and a
modem whose service hangs."""

import json
import os
import signal
import subprocess
import sys
import time

BIN = os.path.join(os.environ["ORV_BIN_DIR"], "orvane-daemon")
STATE = os.path.join(os.environ.get("ORV_SIM_STATE", "/var/run/sim"), "tarvex")
STATUS = "/var/run/orvane/status.json"
LOG = "/tmp/orvane-daemon.log"

MODEMS = [("wwan0", "xm5200"), ("wwan1", "km62"), ("wwan2", "tv7")]
CALLS = 14            # bus calls per modem and slow cycle
CALL_LIMIT = 1.0      # seconds each
CALL_PAUSE = 0.030    # before each call
SLOW_PERIOD = 10


def fail(msg):
    print("FAIL:", msg)
    try:
        with open(LOG) as f:
            print("--- daemon log\n" + f.read()[-3000:])
    except OSError:
        pass
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)


def uci(*args):
    subprocess.run(["uci", *args], check=True, timeout=10)


def control(name, content=None):
    """Creates (content given) or removes a control file of the tarvex object."""
    path = os.path.join(STATE, name)
    if content is None:
        os.remove(path)
    else:
        with open(path, "w") as f:
            f.write(content)


def setup():
    # Another area's hook may have created the config already; add to it.
    for cfg in ("tarvex", "orvane-daemon"):
        open("/etc/config/" + cfg, "a").close()
    for name, family in MODEMS:
        uci("set", f"tarvex.{name}=modem-device")
        uci("set", f"tarvex.{name}.name={family}")
    uci("commit", "tarvex")
    uci("set", "orvane-daemon.main=main")
    uci("set", "orvane-daemon.main.interval=1")
    uci("commit", "orvane-daemon")
    os.makedirs(STATE, exist_ok=True)


class Watcher:
    """Polls the status file; remembers when each new document appeared."""

    def __init__(self):
        self.last_ts = None
        self.arrivals = []  # monotonic times of new documents
        self.doc = None

    def poll(self):
        try:
            with open(STATUS) as f:
                doc = json.load(f)
        except (OSError, ValueError):
            return None
        if doc["ts"] != self.last_ts or doc != self.doc:
            if doc["ts"] != self.last_ts:
                self.arrivals.append(time.monotonic())
            self.last_ts, self.doc = doc["ts"], doc
        return doc

    def wait(self, pred, timeout, what):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            doc = self.poll()
            if doc is not None and pred(doc):
                return doc
            time.sleep(0.05)
        fail(f"timed out waiting for {what}; last document: {json.dumps(self.doc)[:2000]}")


def modems(doc):
    return {m["id"]: m for m in doc.get("cellular", {}).get("modems", [])}


def cell_errors(doc):
    """The document's errors that come from the cellular summary (the sim
    lacks other services, whose errors are not looked at here)."""
    return [e for e in doc["errors"] if e.startswith("cellular:")]


def series_lengths(doc):
    return {i: len(m["signal"]["series"]["rsrp"]) for i, m in modems(doc).items()}


def next_slow(w, doc, timeout=3 * SLOW_PERIOD):
    """The first document of the following slow cycle."""
    updated = doc["cellular"]["updated"]
    return w.wait(lambda d: d.get("cellular", {}).get("updated", updated) != updated,
                  timeout, "the next slow cycle")


def main():
    setup()
    log = open(LOG, "w")
    daemon = subprocess.Popen([BIN], stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    w = Watcher()
    try:
        run(w)
    finally:
        if daemon.poll() is None:
            daemon.send_signal(signal.SIGTERM)
            try:
                rc = daemon.wait(timeout=CALLS * (CALL_LIMIT + CALL_PAUSE) + 10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                fail("daemon did not stop on SIGTERM")
            check(rc == 0, f"daemon exit status {rc}")
    print("ok")


def run(w):
    # Every modem shows up, each read the way its family labels things.
    # A loaded machine may let a bus call run past its 1 s limit in some
    # cycle (an optional call then leaves its figures out without an error);
    # the first cycle in which every call was answered is checked.
    every = {"at": True, "sms": True, "sim_switch": True, "stats": True, "temp": True}
    doc = w.wait(lambda d: d.get("cellular", {}).get("available") and len(modems(d)) == 3
                 and "errors" not in d["cellular"] and cell_errors(d) == []
                 and d["cellular"].get("capabilities") == every,
                 120, "three modems, every call answered")
    cell = doc["cellular"]
    check([m["id"] for m in cell["modems"]] == ["wwan0", "wwan1", "wwan2"], "modem order")
    check("errors" not in cell and cell_errors(doc) == [], f"errors {doc['errors']}")
    m = modems(doc)
    check(m["wwan0"]["model"] == "XM-5200" and m["wwan0"]["signal"]["quality_pct"] == 46.9,
          "wwan0 model and quality")
    check(len(m["wwan0"]["serving_cells"]) == 2 and m["wwan0"]["registered"], "wwan0 cells")
    check(m["wwan1"]["dial"] == {"running": True, "ipv4": "100.72.3.9", "rx_bps": 1562500,
                                 "tx_bps": 100000}, f"wwan1 dial {m['wwan1'].get('dial')}")
    check(m["wwan1"]["registered"] and not m["wwan1"]["capabilities"]["current_band"],
          "wwan1 registered without current-band")
    check(m["wwan2"]["registered"] and m["wwan2"]["network_mode"] == "5G SA"
          and m["wwan2"]["cell_info"]["band"] == "n41", f"wwan2 {m['wwan2']}")

    # The RSRP series grows by one sample per slow cycle.
    lengths = series_lengths(doc)
    doc = next_slow(w, doc)
    now = series_lengths(doc)
    check(now == {i: n + 1 for i, n in lengths.items()}, f"series {lengths} -> {now}")

    # Modems whose sections go are no longer asked. From here on one modem
    # keeps the slow cycle short, well inside its 10-second period, also on
    # a busy test machine.
    uci("delete", "tarvex.wwan0")
    uci("delete", "tarvex.wwan1")
    uci("commit", "tarvex")
    doc = w.wait(lambda d: list(modems(d)) == ["wwan2"], 3 * SLOW_PERIOD, "wwan2 alone")
    # The pause before this document was a slow cycle with wwan2 alone.
    healthy = w.arrivals[-1] - w.arrivals[-2]

    # A failing required method is reported in both lists, and forgotten
    # once it answers again.
    text = "cellular: wwan2.sim_info failed"
    control("wwan2.sim_info.fail", "4")
    doc = w.wait(lambda d: text in d["errors"], 3 * SLOW_PERIOD, "the sim_info error")
    check(cell_errors(doc) == [text], f"errors {doc['errors']}")
    check(doc["cellular"].get("errors") == [text], f"cellular errors {doc['cellular'].get('errors')}")
    wwan2 = modems(doc)["wwan2"]
    check(wwan2["sim"] == {"slot": "1", "switchable": False} and "signal" in wwan2,
          f"wwan2 keeps what the other calls gave: {wwan2}")
    control("wwan2.sim_info.fail")
    doc = w.wait(lambda d: text not in d["errors"], 3 * SLOW_PERIOD, "the error to go")
    check("errors" not in doc["cellular"] and cell_errors(doc) == [], f"errors {doc['errors']}")
    check(modems(doc)["wwan2"]["sim"]["status"] == "ready", "wwan2 sim status back")

    # Calls that hang are cut at their limit and reported like failures;
    # the slow cycle, and with it the wait of the fast cycle, grows by at
    # most the limits of the hanging calls.
    hanging = ["base_info", "get_current_band", "get_reboot_caps"]
    for method in hanging:
        control(f"wwan2.{method}.hang", "")  # sleeps far beyond the limit
    hang_from = time.monotonic()
    want = ["cellular: wwan2.base_info failed", "cellular: wwan2.get_current_band failed"]
    doc = w.wait(lambda d: cell_errors(d) == want, 3 * SLOW_PERIOD + CALLS * CALL_LIMIT,
                 "the hanging calls to be reported")
    stalled = max(b - a for a, b in zip(w.arrivals, w.arrivals[1:]) if b >= hang_from)
    bound = healthy + len(hanging) * (CALL_LIMIT + CALL_PAUSE) + 2
    check(stalled < bound, f"fast cycle stalled {stalled:.1f} s (bound {bound:.1f} s)")
    wwan2 = modems(doc)["wwan2"]
    check("model" not in wwan2 and "signal" in wwan2, f"wwan2 keeps its other data: {wwan2}")
    print(f"longest wait of the fast cycle: {healthy:.1f} s, with {len(hanging)} hanging "
          f"calls: {stalled:.1f} s")

    # A modem that answers nothing is left out silently and loses its
    # history; back again, it starts a fresh one.
    control("wwan2.fail", "5")
    for method in hanging:
        control(f"wwan2.{method}.hang")
    doc = w.wait(lambda d: "wwan2" not in modems(d), 3 * SLOW_PERIOD, "wwan2 to drop out")
    check(cell_errors(doc) == [] and doc["cellular"] == {"available": False},
          f"cellular {doc['cellular']}, errors {doc['errors']}")
    control("wwan2.fail")
    doc = w.wait(lambda d: "wwan2" in modems(d), 3 * SLOW_PERIOD, "wwan2 to come back")
    check(series_lengths(doc)["wwan2"] == 1, f"series after the gap {series_lengths(doc)}")

if __name__ == "__main__":
    main()
