#!/usr/bin/env bash
# demo: telemetry daemon: status document from the file and over HTTP
set -euo pipefail
bin=${ORV_BIN_DIR:?}

printf "config daemon 'main'\n\toption interval '1'\n" >/etc/config/orvane-daemon
echo "\$ uci show orvane-daemon"
uci show orvane-daemon

"$bin/orvane-daemon" -version
# Traffic across the WAN while the daemon samples, so that the rates move.
(while :; do sim-traffic 200000 >/dev/null 2>&1; sleep 0.1; done) &
tpid=$!
"$bin/orvane-daemon" 2>/tmp/orvane-daemon.log &
pid=$!
trap 'kill $pid $tpid 2>/dev/null || true; wait 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  [ -s /var/run/orvane/status.json ] && break
  sleep 0.05
done
sleep 2.5

echo
echo "\$ curl -s http://127.0.0.1:8899/api/v1/status   (one line per section)"
curl -s http://127.0.0.1:8899/api/v1/status | python3 -c '
import json, sys
raw = sys.stdin.read()
for key, value in json.loads(raw).items():
    text = json.dumps(value, separators=(",", ":"))
    print("  %-10s %s" % (key, text if len(text) <= 110 else text[:107] + "..."))
print("  (%d bytes)" % len(raw))
'
echo
if cmp -s <(curl -s http://127.0.0.1:8899/api/v1/status) /var/run/orvane/status.json; then
  echo "the HTTP body and /var/run/orvane/status.json hold the same bytes"
fi
echo "\$ curl -s .../metrics | grep -E '^orvane_(load1 |memory_used_bytes|wan_up|wan_receive)'"
curl -s http://127.0.0.1:8899/metrics | grep -E '^orvane_(load1 |memory_used_bytes|wan_up|wan_receive)' || true
echo "\$ curl -s -X POST .../api/v1/status; curl -s .../nope"
curl -s -X POST http://127.0.0.1:8899/api/v1/status; echo
curl -s http://127.0.0.1:8899/nope

kill -TERM $pid
wait $pid || true
kill $tpid 2>/dev/null || true
wait 2>/dev/null || true
trap - EXIT
echo
echo "daemon log:"
cat /tmp/orvane-daemon.log
