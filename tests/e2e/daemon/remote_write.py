"""Remote write from the running daemon. With a real server as receiver:
the pushed series carry the router's instance and the document's values,
the shipped dashboard's queries get values, and a receiver stopped for two
minutes leaves no gap once it is back. With stand-in receivers: the
protocol's headers, wrong credentials give one line per interval and no
retries, and a receiver that never answers holds neither the fast cycle nor
SIGTERM. libcurl is mapped only once a receiver is set."""

import base64
import http.server
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import dashboard
import promlib
from daemonlib import Daemon, STATUS, check, configure, fail, read_doc, request

PROM = "127.0.0.1:9090"
INSTANCE = "router-e2e"
PUSH_INTERVAL = 5


def push_config(url, *extra):
    configure(interval=1)
    with open("/etc/config/orvane-daemon", "a") as f:
        f.write("\toption remote_write_url '%s'\n\toption remote_write_interval '%d'\n" % (url, PUSH_INTERVAL))
        for line in extra:
            f.write("\t" + line + "\n")


def curl_mapped(d):
    with open("/proc/%d/maps" % d.proc.pid) as f:
        return "libcurl" in f.read()


def dynamic(d):
    with open("/proc/%d/maps" % d.proc.pid) as f:
        return ".so" in f.read()


def doc_ts():
    with open(STATUS, "rb") as f:
        return json.loads(f.read())["ts"]


dashboard.soc_sensor()

# ---- no receiver: libcurl stays out of the process --------------------------
configure(interval=1)
d = Daemon()
d.wait_log("http: listening on 127.0.0.1:8899")
read_doc(timeout=60)
linked = not dynamic(d)
check(linked or not curl_mapped(d), "libcurl mapped without a receiver")
check(d.stop() == 0, "daemon exit status")

# ---- a real server as receiver -----------------------------------------------
work = tempfile.mkdtemp(prefix="orvd-rw-")
with open(os.path.join(work, "prometheus.yml"), "w") as f:
    f.write("global:\n  scrape_interval: 1m\n")


def start_prom():
    return subprocess.Popen(["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
                             "--storage.tsdb.path=" + os.path.join(work, "data"),
                             "--web.listen-address=" + PROM, "--web.enable-remote-write-receiver"],
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "a"))


def prom_log():
    with open(os.path.join(work, "log")) as f:
        return f.read()[-3000:]


def query(q, at=None):
    args = {"query": q}
    if at is not None:
        args["time"] = "%.3f" % at
    url = "http://%s/api/v1/query?%s" % (PROM, urllib.parse.urlencode(args))
    with urllib.request.urlopen(url, timeout=5) as r:
        reply = json.loads(r.read())
    check(reply.get("status") == "success", "query %s: %r" % (q, reply))
    return reply["data"]["result"]


def poll(what, fn, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        check(prom.poll() is None, "prometheus exited: " + prom_log())
        try:
            v = fn()
        except OSError:
            v = None
        if v:
            return v
        time.sleep(0.3)
    fail("%s within %ds; prometheus log: %s" % (what, timeout, prom_log()))


stop = threading.Event()


def traffic():
    while not stop.is_set():
        subprocess.run(["sim-traffic", "300000"], capture_output=True, timeout=30)


threading.Thread(target=traffic, daemon=True).start()
prom = start_prom()
push_config("http://%s/api/v1/write" % PROM, "option instance '%s'" % INSTANCE,
            "list remote_write_label 'site=lab'")
d = Daemon()
try:
    d.wait_log("remote write: pushing to http://%s/api/v1/write every %ds as instance=\"%s\"" %
               (PROM, PUSH_INTERVAL, INSTANCE))
    # The document's values under the router's instance and extra label.
    sel = '{instance="%s",site="lab"}' % INSTANCE
    got = poll("pushed rsrp", lambda: query("orvane_cellular_rsrp_dbm" + sel), 120)
    doc = json.loads(read_doc(timeout=30))
    ts_series = poll("pushed document time", lambda: query("orvane_snapshot_timestamp_seconds" + sel), 30)
    # The sample's time is the document's own.
    res = query("timestamp(orvane_snapshot_timestamp_seconds%s) - orvane_snapshot_timestamp_seconds%s" % (sel, sel))
    check(res and float(res[0]["value"][1]) == 0, "sample time is the document's time: %r" % res)
    modems = {m["id"]: m for m in doc.get("cellular", {}).get("modems", [])}
    for r in got:
        m = modems.get(r["metric"]["modem"])
        check(m is not None and int(r["value"][1]) == m["signal"]["rsrp"], "rsrp %r, document %r" % (r, modems))
    check(linked or curl_mapped(d), "libcurl not mapped while pushing")
    # Counters that rate() can use, and every panel of the dashboard shows
    # something (once two pushes are in).
    poll("a WAN byte rate", lambda: [r for r in query("rate(orvane_wan_receive_bytes_total%s[1m])" % sel)
                                    if float(r["value"][1]) > 0], 60)
    for title, exprs in dashboard.panels():
        values = []
        for e in exprs:
            values += query(dashboard.concrete(e, INSTANCE))
        check(values, "dashboard panel %r has no values: %r" % (title, exprs))

    # The receiver away for two minutes: the pushes of that time are queued
    # and delivered once it is back, so the series has no gap.
    promlib.stop(prom)
    down_from = time.time()
    time.sleep(120)
    prom = start_prom()
    up_at = time.time()

    def drained():
        m = request("GET", "/metrics")[2].decode()
        return "\norvane_remote_write_queued_batches 0\n" in m and \
            query("orvane_snapshot_timestamp_seconds%s" % sel)
    poll("queue drained after the outage", drained, 120)
    time.sleep(PUSH_INTERVAL + 1)
    raw = query("orvane_snapshot_timestamp_seconds%s[6m]" % sel)
    check(raw, "no samples after the outage")
    times = [float(t) for t, _ in raw[0]["values"]]
    inside = [t for t in times if down_from < t < up_at]
    check(len(inside) >= 120 / PUSH_INTERVAL - 2, "%d samples from the outage: %r" % (len(inside), times))
    gaps = [b - a for a, b in zip(times, times[1:]) if a > down_from - 60]
    check(max(gaps) <= 2 * PUSH_INTERVAL + 1, "a gap of %.1fs in %r" % (max(gaps), times))
    metrics = request("GET", "/metrics")[2].decode()
    check("\norvane_remote_write_dropped_samples_total 0\n" in metrics, "samples dropped: " + metrics[-800:])
    check(d.stop() == 0, "daemon exit status")
finally:
    stop.set()
    promlib.stop(prom)
    if d.proc.poll() is None:
        d.stop()
    shutil.rmtree(work, ignore_errors=True)

# ---- wrong credentials: one line per interval, no retries ---------------------
seen = []


class Refusing(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        seen.append((time.monotonic(), dict(self.headers), body))
        self.send_response(401)
        self.send_header("Content-Length", "12")
        self.end_headers()
        self.wfile.write(b"unauthorized")

    def log_message(self, *args):
        pass


srv = http.server.ThreadingHTTPServer(("127.0.0.1", 9091), Refusing)
threading.Thread(target=srv.serve_forever, daemon=True).start()
push_config("http://127.0.0.1:9091/api/v1/write", "option remote_write_user 'fleet'",
            "option remote_write_password 'wrong-s3cret'")
d = Daemon()
deadline = time.monotonic() + 60
while len(seen) < 4 and time.monotonic() < deadline:
    time.sleep(0.1)
check(len(seen) >= 4, "4 pushes within 60s: %d" % len(seen))
check(d.stop() == 0, "daemon exit status")
srv.shutdown()
_, headers, body = seen[0]
want = {"Content-Encoding": "snappy", "Content-Type": "application/x-protobuf",
        "X-Prometheus-Remote-Write-Version": "0.1.0",
        "Authorization": "Basic " + base64.b64encode(b"fleet:wrong-s3cret").decode()}
for k, v in want.items():
    check(headers.get(k) == v, "header %s: %r" % (k, headers.get(k)))
check(len(body) > 100, "a body of %d bytes" % len(body))
gaps = [b[0] - a[0] for a, b in zip(seen, seen[1:])]
check(min(gaps) >= PUSH_INTERVAL - 1, "a retry between intervals: %r" % gaps)
refused = [l for l in d.log() if "remote write: http 401" in l]
check(len(refused) == len(seen), "%d requests, %d log lines: %r" % (len(seen), len(refused), d.log()))
check(all("push dropped" in l for l in refused), "refused: %r" % refused)
check(not [l for l in d.log() if "s3cret" in l], "a secret in the log")

# ---- a receiver that never answers ------------------------------------------------
hang = socket.socket()
hang.bind(("127.0.0.1", 9092))
hang.listen(8)  # connections complete in the backlog; nothing is ever read
push_config("http://127.0.0.1:9092/api/v1/write")
d = Daemon()
d.wait_log("remote write: pushing to")
first = read_doc(timeout=60) and doc_ts()
time.sleep(6)
check(doc_ts() - first >= 4, "fast cycle held by a hung receiver: ts %d then %d" % (first, doc_ts()))
t0 = time.monotonic()
check(d.stop(timeout=10) == 0, "daemon exit status")
took = time.monotonic() - t0
check(took < 4, "SIGTERM took %.1fs with a request in flight" % took)
hang.close()
print("ok")
