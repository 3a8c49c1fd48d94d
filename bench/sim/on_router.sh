#!/usr/bin/env bash
# The measurements of run.sh, run inside sim/router.
set -euo pipefail
printf "\nconfig bench 'main'\n\toption name 'router'\n\tlist ports 'lan1'\n\tlist ports 'lan2'\n" \
  >/etc/config/bench
cases=(-n "uci get" "uci -q get bench.main.name")
if [ -n "${ORV_BENCH_SIM_OLD:-}" ]; then
  cases+=(-n "uci get ($ORV_BENCH_SIM_OLD)" "$ORV_BENCH_SIM_OLD/uci -q get bench.main.name")
fi
cases+=(-n "ubus call system board" "ubus -S call system board")
if [ -n "${ORV_BENCH_SIM_OLD:-}" ]; then
  cases+=(-n "ubus call system board ($ORV_BENCH_SIM_OLD)" "$ORV_BENCH_SIM_OLD/ubus -S call system board")
fi
cases+=(-n "static hello-world (process floor)" "${ORV_BIN_DIR:?}/hello_static")
out=$(mktemp)
hyperfine -N --warmup 5 --min-runs 100 --style none --export-json "$out" "${cases[@]}" >/dev/null 2>&1
/usr/bin/python3 - "$out" <<'PY'
import json, statistics, sys
for r in json.load(open(sys.argv[1]))["results"]:
    deciles = statistics.quantiles(r["times"], n=10)
    print("  %-44s median %7.2f ms  p10-p90 %.2f-%.2f ms  (%d runs)" % (
        r["command"], r["median"] * 1e3, deciles[0] * 1e3, deciles[-1] * 1e3, len(r["times"])))
PY
rm -f "$out"
