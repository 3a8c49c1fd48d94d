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

# Server CPU (user + system, all threads or worker processes) per request:
# req/s alone mostly measures wrk and the kernel's TCP work, which both
# servers share. wrk and the servers run on separate cores when there are
# enough, so that they do not take turns on one.
ticks() { local t=0 p; for p in "$@"; do t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done; echo "$t"; }
client=() server_cpus=""
if (($(nproc) >= 4)); then client=(taskset -c 0,1); server_cpus=2,3; fi
bench() { # name url "server pids" [wrk options]
  local out rps p99 n t0 t1
  t0=$(ticks $3)
  out=$("${client[@]}" wrk -t2 -c64 -d5s --latency "${@:4}" "$2")
  t1=$(ticks $3)
  rps=$(awk '/^Requests\/sec/ { print $2 }' <<<"$out")
  p99=$(awk '$1 == "99%" { print $2 }' <<<"$out")
  n=$(awk '/requests in/ { print $1 }' <<<"$out")
  printf '%-22s %12s req/s   p99 %-8s %6.1f us server CPU/request\n' "$1" "$rps" "$p99" \
    "$(awk -v t=$((t1 - t0)) -v n="$n" -v hz="$(getconf CLK_TCK)" 'BEGIN { print t * 1e6 / hz / n }')"
}
[ -n "$server_cpus" ] && taskset -pc "$server_cpus" "${pids[0]}" >/dev/null
[ -n "$server_cpus" ] && for p in "${pids[1]}" $(pgrep -P "${pids[1]}"); do taskset -pc "$server_cpus" "$p" >/dev/null; done
daemon_pid=${pids[0]} nginx_pids=$(pgrep -P "${pids[1]}" | paste -sd' ' -)
size=$(stat -c %s /var/run/orvane/status.json)
echo "document: $size bytes"
for round in 1 2; do
  echo "keep-alive (round $round)"
  bench "orvane-daemon" http://127.0.0.1:8899/api/v1/status "$daemon_pid"
  bench "nginx (static file)" http://127.0.0.1:8898/api/v1/status "$nginx_pids"
  echo "one request per connection, as the app API asks (-H 'Connection: close', round $round)"
  bench "orvane-daemon" http://127.0.0.1:8899/api/v1/status "$daemon_pid" -H "Connection: close"
  bench "nginx (static file)" http://127.0.0.1:8898/api/v1/status "$nginx_pids" -H "Connection: close"
done

echo
echo "--- node-exporter (default collectors), CPU per scrape of its /metrics: the fast cycle's peer"
if command -v prometheus-node-exporter >/dev/null; then
  prometheus-node-exporter --web.listen-address=127.0.0.1:9109 >"$work/node-exporter.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do
    curl -sf -o /dev/null http://127.0.0.1:9109/metrics && break
    sleep 0.05
  done
  for _ in $(seq 10); do curl -sf -o /dev/null http://127.0.0.1:9109/metrics; done  # warm-up
  t0=$(ticks "${pids[-1]}")
  for _ in $(seq 200); do curl -sf -o /dev/null http://127.0.0.1:9109/metrics; done
  t1=$(ticks "${pids[-1]}")
  awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" \
    'BEGIN { printf "node-exporter: %.0f us CPU per scrape (200 scrapes)\n", t * 1e6 / hz / 200 }'
  kill "${pids[-1]}"
else
  echo "prometheus-node-exporter is not installed (scripts/bootstrap installs it)"
fi

rss() { awk '/VmRSS/ { print $2 " kB" }' "/proc/$1/status"; }
left=$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { d = s + 100.5 - n; print (d > 0 ? d : 0) }')
sleep "$left"
echo
echo "--- resident memory of the running daemon after 100 fast and 10 slow cycles (and the wrk runs)"
echo "orvane-daemon $(rss "${pids[0]}"); nginx master $(rss "${pids[1]}")" \
  "+ workers $(for p in $(pgrep -P "${pids[1]}"); do rss "$p"; done | paste -sd+ -)"

echo
bash "$(dirname "$0")/running.sh"
