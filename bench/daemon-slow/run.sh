#!/usr/bin/env bash
# Slow-cycle CPU cost: the collector with every outside answer at once
# (in-process), beside its peers; then the real daemon on the simulated
# router, its own CPU per slow cycle against that of the stand-ins it ran.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
bin=${ORV_BIN_DIR:?ORV_BIN_DIR not set}

echo "-- in-process slow cycle (CPU time per cycle) vs descriptor loading and the fast cycle"
"$bin/bench_daemon_slow" --benchmark_min_time=0.5 2>/dev/null

echo "-- orvane-daemon on the simulated router, 3 slow cycles (interval 300 s: one fast tick)"
"$top/sim/router" /usr/bin/python3 "$here/daemon_cpu.py" "$bin/orvane-daemon"
