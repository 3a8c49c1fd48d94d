#!/usr/bin/env bash
# Daemon benchmarks, run on the simulated router so that the daemon sees a
# WAN and writes its real paths without touching the host.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$ORV_SOURCE_DIR/sim/router" bash "$here/inside.sh"
