#!/usr/bin/env bash
# The telemetry daemon's CPU per slow cycle, its children included: the
# daemon now (its bus calls over the socket) beside the daemon of 14bdfea
# (the commit before the switch: a `ubus` process per bus call), each on a
# simulated router of its own, all at once: with the sim's shell `pidof`
# and with the host's C one (as on the router).
#   bench/daemon-bus/run.sh [WINDOWS CYCLES]    (ORV_BIN_DIR: the bench build's bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
bin=${ORV_BIN_DIR:?ORV_BIN_DIR not set}
work=$(mktemp -d)
# As bench/lean: each router ends with SIGKILL (its unshare ignores SIGTERM).
trap 'kill -KILL $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

echo "building the daemon of 14bdfea (a ubus process per bus call)"
old=$(ORV_JOBS=${ORV_JOBS:-6} "$top/bench/app-bus/before.sh" 14bdfea orvane-daemon)
pids=()
for pidof in 0 1; do
  NATIVE_PIDOF=$pidof "$top/sim/router" bash "$here/cycles.sh" "$bin/orvane-daemon" "$@" >"$work/now$pidof" 2>&1 &
  pids+=($!)
  NATIVE_PIDOF=$pidof "$top/sim/router" bash "$here/cycles.sh" "$old" "$@" >"$work/before$pidof" 2>&1 &
  pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
for pidof in 0 1; do
  what=("the sim's shell pidof" "the host's C pidof")
  echo "--- now (bus calls over the socket), ${what[$pidof]}"
  cat "$work/now$pidof"
  echo "--- before (14bdfea: the ubus command line), ${what[$pidof]}"
  cat "$work/before$pidof"
done
exit "$rc"
