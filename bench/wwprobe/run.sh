#!/usr/bin/env bash
# Scan daemon figures, on the simulated router:
#  - requests per second on the socket for status and for a deduplicated
#    add (one connection per request), next to wwprobec run once per request
#    (the same requests, with a process start each);
#  - the queue's in-process cost per request (no socket);
#  - the time of one add of a responsive simulated modem over the router's
#    real uci, in rounds of a fresh config file each, and the count of uci
#    processes an add starts (a separate run through a counting wrapper);
#    ORV_BENCH_WWPROBED=PATH times another wwprobed build the same way.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
bin=${ORV_BIN_DIR:?}
exec "$top/sim/router" bash "$top/bench/wwprobe/on_router.sh" "$bin"
