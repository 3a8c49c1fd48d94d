"""The metrics route of the running daemon: the exposition passes the
monitoring server's own checker without a lint warning, names every metric
the shipped dashboard queries, a real server
scraping it on loopback answers a query with the figures of the status
document, and the setting "metrics" '0' takes the route away."""

import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import promlib
from daemonlib import Daemon, STATUS, check, configure, fail, read_doc, request

PROM_PORT = 9090  # inside the router's own network namespace

configure(interval=1)
import dashboard  # noqa: E402
dashboard.soc_sensor()

stop = threading.Event()


def traffic():
    while not stop.is_set():
        subprocess.run(["sim-traffic", "300000"], capture_output=True, timeout=30)


# Every document the daemon writes, by its "ts": the test later looks up the
# one a scrape saw.
seen = {}


def watch():
    while not stop.is_set():
        try:
            with open(STATUS, "rb") as f:
                doc = json.loads(f.read())
            seen.setdefault(doc["ts"], []).append(doc)
        except (OSError, ValueError):
            pass
        time.sleep(0.02)


threading.Thread(target=traffic, daemon=True).start()
d = Daemon()
d.wait_log("http: listening on 127.0.0.1:8899")
threading.Thread(target=watch, daemon=True).start()
# The modem appears with a slow cycle whose bus calls were all answered in
# time, which a loaded machine may take a few cycles to give.
doc = json.loads(read_doc(timeout=120, pred=lambda doc: doc["net"]["wan"]["rx_bps"] > 0 and
                          len(doc.get("cellular", {}).get("modems", [])) == 1))
modems = doc.get("cellular", {}).get("modems", [])
check(len(modems) == 1, "the sim's modem are in the document: %r" % doc.get("cellular"))

status, headers, body = request("GET", "/metrics")
check(status == 200, "GET /metrics: %d %r" % (status, body))
check(headers.get("Content-Type") == "text/plain; version=0.0.4; charset=utf-8", "content type %r" % headers)
for family in ("orvane_wan_receive_bytes_per_second", "orvane_cellular_rsrp_dbm", "orvane_service_up",
               "orvane_collector_errors"):
    check(("\n# TYPE %s " % family).encode() in body, "no %s in %r" % (family, body[:2000]))
# The shipped dashboard names only metrics the router serves.
served = {line.split(b" ")[2].decode() for line in body.splitlines() if line.startswith(b"# TYPE ")}
missing = sorted(dashboard.metric_names() - served)
check(not missing, "the dashboard queries metrics the router does not serve: %r" % missing)
p = subprocess.run(["promtool", "check", "metrics"], input=body, capture_output=True, timeout=30)
check(p.returncode == 0 and not p.stdout.strip() and not p.stderr.strip(),
      "promtool check metrics: rc %d %r %r" % (p.returncode, p.stdout, p.stderr))

status, headers, body = request("HEAD", "/metrics")
check(status == 200 and body == b"", "HEAD /metrics: %d %r" % (status, body))
status, _, body = request("POST", "/metrics")
check(status == 405 and body == b'{"error":"method not allowed"}', "POST /metrics: %d %r" % (status, body))

# A real server scraping the daemon every second.
work = tempfile.mkdtemp(prefix="orvd-prom-")
with open(os.path.join(work, "prometheus.yml"), "w") as f:
    f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
            "scrape_configs:\n  - job_name: router\n    static_configs:\n"
            "      - targets: ['127.0.0.1:8899']\n")
prom = subprocess.Popen(["prometheus", "--config.file=" + os.path.join(work, "prometheus.yml"),
                         "--storage.tsdb.path=" + os.path.join(work, "data"),
                         "--web.listen-address=127.0.0.1:%d" % PROM_PORT],
                        stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "log"), "w"))


def query(q):
    url = "http://127.0.0.1:%d/api/v1/query?%s" % (PROM_PORT, urllib.parse.urlencode({"query": q}))
    with urllib.request.urlopen(url, timeout=5) as r:
        reply = json.loads(r.read())
    check(reply.get("status") == "success", "query %s: %r" % (q, reply))
    return reply["data"]["result"]


def prom_log():
    with open(os.path.join(work, "log")) as f:
        return f.read()[-3000:]


try:
    # One scrape's rate and document time, asked together so both come from
    # the same scrape, with a rate above 0 so the match means something,
    # and of a document the watcher saw (a stalled watcher may miss one).
    wanted = 'orvane_wan_receive_bytes_per_second > 0 or orvane_snapshot_timestamp_seconds'
    deadline = time.monotonic() + 90
    pair, ts = None, None
    while time.monotonic() < deadline and pair is None:
        check(prom.poll() is None, "prometheus exited: " + prom_log())
        try:
            res = {r["metric"]["__name__"]: r for r in query(wanted)}
        except OSError:
            res = {}
        if len(res) == 2:
            ts = int(float(res["orvane_snapshot_timestamp_seconds"]["value"][1]))
            if ts in seen:
                pair = res
                break
        time.sleep(0.2)
    if pair is None:
        fail("no scraped WAN rate of a seen document within 90s; prometheus log: " + prom_log())
    rate = pair["orvane_wan_receive_bytes_per_second"]
    check(rate["metric"].get("interface") == "wan" and rate["metric"].get("job") == "router",
          "labels %r" % rate["metric"])
    shown = {doc["net"]["wan"]["rx_bps"] for doc in seen[ts]}
    check(int(rate["value"][1]) in shown, "scraped rate %s, document of ts %d shows %r" % (rate["value"][1], ts, shown))

    # The modems' signal, per modem label.
    rsrp = {r["metric"]["modem"]: int(r["value"][1]) for r in query("orvane_cellular_rsrp_dbm")}
    want = {m["id"]: m["signal"]["rsrp"] for m in modems if "rsrp" in m.get("signal", {})}
    check(want and rsrp == want, "rsrp per modem %r, document %r" % (rsrp, want))
    up = query('up{job="router"}')
    check(up and up[0]["value"][1] == "1", "scrape target up: %r" % up)
finally:
    promlib.stop(prom, 20)
    stop.set()
    shutil.rmtree(work, ignore_errors=True)

check(d.stop() == 0, "daemon exit status")

# Turned off: the route is gone, the status route stays. (Without the
# modem, whose bus calls make the first cycle slow.)
subprocess.run(["uci", "delete", "tarvex.wwan0"], check=True, timeout=10)
subprocess.run(["uci", "commit", "tarvex"], check=True, timeout=10)
with open("/etc/config/orvane-daemon", "a") as f:
    f.write("\toption metrics '0'\n")
d = Daemon()
d.wait_log("http: listening on 127.0.0.1:8899")
status, _, body = request("GET", "/metrics")
check(status == 404 and body == b"404 page not found\n", "metrics off: %d %r" % (status, body))
deadline = time.monotonic() + 20
while request("GET", "/api/v1/status")[0] != 200 and time.monotonic() < deadline:
    time.sleep(0.05)
check(request("GET", "/api/v1/status")[0] == 200, "status route with metrics off")
check(d.stop() == 0, "daemon exit status")
print("ok")
