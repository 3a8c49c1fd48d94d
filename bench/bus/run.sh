#!/usr/bin/env bash
# One bus call three ways side by side, on the simulated router.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exec "$top/sim/router" "$ORV_BIN_DIR/bus_bench" 300
