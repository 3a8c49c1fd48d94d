#!/usr/bin/env bash
# Runs inside sim/router: the daemon's CPU per slow cycle (every 10 s), its
# children included, from /proc/PID/stat (utime+stime+cutime+cstime, clock
# ticks) over WINDOWS windows of CYCLES slow cycles each. The fast interval
# is 300 s, so the windows hold slow cycles only (and the idle HTTP
# threads). The daemon's own time also from the kernel's per-thread run time
# (ns; the tick counters are coarse for it). Then the programs it runs in two
# slow cycles (strace). With NATIVE_PIDOF=1 the host's pidof (C, as the
# router's busybox one) stands first on PATH in place of the sim's shell
# script, which runs four programs per process on the router.
#   cycles.sh DAEMON [WINDOWS CYCLES]
set -euo pipefail
daemon=$1 windows=${2:-3} cycles=${3:-10}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

if [ "${NATIVE_PIDOF:-0}" = 1 ]; then
  mkdir -p "$work/bin"
  ln -s "$(PATH=/usr/bin:/bin command -v pidof)" "$work/bin/pidof"
  export PATH=$work/bin:$PATH
fi
printf "config daemon 'main'\n\toption interval '300'\n" >/etc/config/orvane-daemon
"$daemon" >/dev/null 2>"$work/daemon.log" &
pid=$!
for _ in $(seq 600); do
  curl -sf -o /dev/null http://127.0.0.1:8899/api/v1/status && break
  sleep 0.05
done
# The first slow cycle starts with the daemon; windows begin 5 s into a
# period, so each holds whole cycles.
sleep 15

hz=$(getconf CLK_TCK)
ticks() { awk '{ sub(/^.*\) /, ""); print $12, $13, $14, $15 }' "/proc/$pid/stat"; }
ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ t += $1 } END { printf "%d", t }'; }
for w in $(seq "$windows"); do
  read -r u0 s0 cu0 cs0 < <(ticks)
  n0=$(ns)
  sleep $((cycles * 10))
  read -r u1 s1 cu1 cs1 < <(ticks)
  n1=$(ns)
  awk -v hz="$hz" -v n="$cycles" -v w="$w" -v own=$((u1 - u0 + s1 - s0)) -v kids=$((cu1 - cu0 + cs1 - cs0)) \
    -v ns=$((n1 - n0)) \
    'BEGIN { printf "window %d: %.2f ms CPU per slow cycle (stat: own %.2f + children %.2f; own run time %.3f) over %d cycles\n",
             w, (own + kids) * 1000 / hz / n, own * 1000 / hz / n, kids * 1000 / hz / n, ns / 1e6 / n, n }'
done

if command -v strace >/dev/null; then
  timeout 20 strace -f -qq -e trace=execve -e signal=none -o "$work/exec" -p "$pid" 2>/dev/null || true
  echo "programs run in 20 s (two or three slow cycles):"
  grep -o 'execve("[^"]*", \[[^]]*\]' "$work/exec" | grep -v ENOENT | sed 's/^execve("[^"]*", \[//; s/\]$//' |
    awk -F', ' '{ c = $1; for (i = 2; i <= 4 && i <= NF; i++) c = c " " $i; print c }' | tr -d '"' |
    sort | uniq -c | sort -rn | sed 's/^/  /'
fi
