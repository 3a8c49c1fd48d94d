#!/usr/bin/env bash
# Runs inside sim/router (from inside.sh): what the running daemon costs, as
# a user measures it. CPU of its fast cycles at the default interval (2 s),
# from the kernel's per-thread run time, in three windows for the spread;
# then its memory under 1,000 connections at once and after they close.
set -euo pipefail
bin=$ORV_BIN_DIR
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

port=8897
printf "config daemon 'main'\n\toption interval '2'\n\toption port '%d'\n" "$port" >/etc/config/orvane-daemon
"$bin/orvane-daemon" 2>"$work/daemon.log" &
pid=$!
for _ in $(seq 200); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/api/v1/status" && break
  sleep 0.05
done
sleep 4  # past the start-up cycles

# ns on a CPU: the main thread (it runs only the fast cycles), and the whole
# process (slow-cycle thread and HTTP threads included).
main_ns() { awk '{ print $1 }' "/proc/$pid/task/$pid/schedstat"; }
all_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ t += $1 } END { print t }'; }

echo "--- fast cycle of the running daemon, interval 2 s (3 windows of 20 cycles)"
for w in 1 2 3; do
  m0=$(main_ns) a0=$(all_ns) t0=$(date +%s.%N)
  sleep 40
  m1=$(main_ns) a1=$(all_ns) t1=$(date +%s.%N)
  awk -v m=$((m1 - m0)) -v a=$((a1 - a0)) -v t0="$t0" -v t1="$t1" -v w="$w" 'BEGIN {
    n = (t1 - t0) / 2
    printf "window %d: %.2f ms main thread per fast cycle, %.2f ms whole daemon per fast cycle (%.0f cycles)\n",
      w, m / n / 1e6, a / n / 1e6, n }'
done

echo
echo "--- memory under wrk -t2 -c1000 -d10s (kB), then after the connections close"
rss() { awk -v k="$1" '$1 == k":" { print $2 }' "/proc/$pid/status"; }
base=$(rss VmRSS)
wrk -t2 -c1000 -d10s "http://127.0.0.1:$port/api/v1/status" >"$work/wrk.out" 2>&1 || true
peak=$(rss VmHWM)
echo "before: VmRSS $base; peak during the run: VmHWM $peak ($(( (peak - base) / 1000 )) kB a connection)"
for s in 2 10 30; do
  sleep $((s - ${prev:-0}))
  prev=$s
  echo "${s} s after: VmRSS $(rss VmRSS)"
done
awk '/^Requests\/sec|requests in|Socket errors/' "$work/wrk.out"
