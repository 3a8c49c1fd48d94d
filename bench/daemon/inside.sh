#!/usr/bin/env bash
# Runs inside sim/router: encoder and cycle costs, memory after 100 cycles,
# and the endpoint against nginx serving the same bytes as a static file.
set -euo pipefail
bin=$ORV_BIN_DIR
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The daemon under test runs from the start, one fast cycle a second, so
# that its memory can be read after 100 cycles at the end.
printf "config daemon 'main'\n\toption interval '1'\n" >/etc/config/orvane-daemon
"$bin/orvane-daemon" 2>"$work/daemon.log" &
pids+=($!)
started=$(date +%s.%N)

echo "--- encoder and fast cycle (Google Benchmark; CPU column = daemon CPU per call)"
"$bin/bench_daemon" --benchmark_counters_tabular=true 2>/dev/null

echo
echo "--- resident memory of the collector, writer and holder in one process"
"$bin/bench_daemon_rss" "$work/rss-status.json"

echo
echo "--- endpoint vs nginx (same bytes as a static file), wrk -t2 -c64 -d5s"
for _ in $(seq 100); do
  [ -s /var/run/orvane/status.json ] && break
  sleep 0.05
done
mkdir -p "$work/www/api/v1"
cp /var/run/orvane/status.json "$work/www/api/v1/status"
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
daemon off;
events { worker_connections 1024; }
http {
  access_log off;
  default_type application/json;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  server {
    listen 127.0.0.1:8898;
    root $work/www;
    location = /api/v1/status { add_header Cache-Control no-store; }
  }
}
CONF
mkdir -p "$work/tmp"
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 100); do
  curl -sf -o /dev/null http://127.0.0.1:8898/api/v1/status && break
  sleep 0.05
done

bench() { # name url [wrk options]
  local out rps p99
  out=$(wrk -t2 -c64 -d5s --latency "${@:3}" "$2")
  rps=$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  printf '%-22s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
}
size=$(stat -c %s /var/run/orvane/status.json)
echo "document: $size bytes"
bench "orvane-daemon" http://127.0.0.1:8899/api/v1/status
bench "nginx (static file)" http://127.0.0.1:8898/api/v1/status
echo "one request per connection (as the app API asks), wrk -t2 -c64 -d5s -H 'Connection: close'"
bench "orvane-daemon" http://127.0.0.1:8899/api/v1/status -H "Connection: close"
bench "nginx (static file)" http://127.0.0.1:8898/api/v1/status -H "Connection: close"

rss() { awk '/VmRSS/ { print $2 " kB" }' "/proc/$1/status"; }
left=$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { d = s + 100.5 - n; print (d > 0 ? d : 0) }')
sleep "$left"
echo
echo "--- resident memory of the running daemon after 100 fast and 10 slow cycles (and the wrk runs)"
echo "orvane-daemon $(rss "${pids[0]}"); nginx master $(rss "${pids[1]}")" \
  "+ workers $(for p in $(pgrep -P "${pids[1]}"); do rss "$p"; done | paste -sd+ -)"
