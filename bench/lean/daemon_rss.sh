#!/usr/bin/env bash
# Runs inside sim/router: one daemon (the program given) for 100 fast cycles
# at one a second, with the slow cycles of that time and a few thousand
# requests to its endpoint, then prints its memory as "key kB" lines:
#   VmRSS, VmHWM, Pss (smaps_rollup), threads, and Pss by mapping
#   (pss:<path or [name] or anon>).
# With "push", remote write is on (every 5 s, to a receiver on loopback that
# takes every request), and the receiver's request count is printed too.
# usage: daemon_rss.sh DAEMON [push]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
daemon=$1
push=${2:-}
work=$(mktemp -d)
pid=
rx=
cleanup() {
  [[ -n $pid ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [[ -n $rx ]] && kill "$rx" 2>/dev/null && wait "$rx" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

printf "config daemon 'main'\n\toption interval '1'\n" >/etc/config/orvane-daemon
if [[ $push == push ]]; then
  /usr/bin/python3 "$here/receiver.py" 9091 "$work/pushes" &
  rx=$!
  printf "\toption remote_write_url 'http://127.0.0.1:9091/api/v1/write'\n\toption remote_write_interval '5'\n" \
    >>/etc/config/orvane-daemon
fi
"$daemon" 2>"$work/daemon.log" &
pid=$!
started=$(date +%s.%N)

url=http://127.0.0.1:8899/api/v1/status
for _ in $(seq 200); do
  curl -sf -o /dev/null "$url" && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/daemon.log" >&2; exit 1; }
  sleep 0.05
done
curl -sf -o /dev/null "$url" || { echo "daemon_rss: $url did not answer" >&2; exit 1; }

# 2 x 2 x 1000 requests: keep-alive, then one request per connection (as the
# app API asks); wrk waits out -d after the threads stop.
export ORV_BENCH_REQUESTS=1000
wrk -t2 -c2 -d2s -s "$here/requests.lua" "$url" >/dev/null
wrk -t2 -c2 -d2s -s "$here/requests.lua" -H "Connection: close" "$url" >/dev/null

left=$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { d = s + 100.5 - n; print (d > 0 ? d : 0) }')
sleep "$left"
kill -0 "$pid" 2>/dev/null || { cat "$work/daemon.log" >&2; exit 1; }

awk '/^(VmRSS|VmHWM|Threads):/ { print $1, $2 }' "/proc/$pid/status" | tr -d :
if [[ $push == push ]]; then echo "pushes $(wc -l <"$work/pushes")"; fi
awk '$1 == "Pss:" { print "Pss", $2 }' "/proc/$pid/smaps_rollup"
# A mapping's header line has an address range first; its name (if any) is
# the sixth field onwards.
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6; for (i = 7; i <= NF; i++) name = name " " $i
                                if (name == "") name = "anon"; next }
     $1 == "Pss:" { pss[name] += $2 }
     END { for (n in pss) if (pss[n] > 0) print "pss:" n, pss[n] }' "/proc/$pid/smaps" | sort
