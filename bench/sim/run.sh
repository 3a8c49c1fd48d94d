#!/usr/bin/env bash
# One `uci get` and one `ubus call` on the simulated router (the real
# OpenWrt tools; `system board` is answered by the sim's Python object
# through sim-provider) beside a static hello-world, the cost of a process
# start alone. ORV_BENCH_SIM_OLD=DIR adds the tools of another checkout's
# sim/bin for a before/after.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v hyperfine >/dev/null; then
  echo "sim bench: hyperfine is not installed" >&2
  exit 1
fi
exec "$top/sim/router" bash "$top/bench/sim/on_router.sh"
