#!/usr/bin/env bash
# Start-up of the simulated router's Python tools (one `uci get`, one
# `ubus call`) beside the bare interpreter and a native uci on the same
# file, on the simulated router. ORV_BENCH_SIM_OLD=DIR adds the tools of
# another checkout's sim/bin for a before/after.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v hyperfine >/dev/null; then
  echo "sim bench: hyperfine is not installed" >&2
  exit 1
fi
exec "$top/sim/router" bash "$top/bench/sim/on_router.sh"
