#!/usr/bin/env bash
# The measurements of run.sh, run inside sim/router.
set -euo pipefail
native=${ORV_BUILD_DIR:?}/bench-uci-native/uci
printf "\nconfig bench 'main'\n\toption name 'router'\n\tlist ports 'lan1'\n\tlist ports 'lan2'\n" \
  >/etc/config/bench
cases=(-n "uci get (sim)" "uci -q get bench.main.name")
if [ -n "${ORV_BENCH_SIM_OLD:-}" ]; then
  cases+=(-n "uci get (sim, $ORV_BENCH_SIM_OLD)" "$ORV_BENCH_SIM_OLD/uci -q get bench.main.name")
fi
cases+=(-n "ubus call system board (sim)" "ubus -S call system board")
if [ -n "${ORV_BENCH_SIM_OLD:-}" ]; then
  cases+=(-n "ubus call system board (sim, $ORV_BENCH_SIM_OLD)" "$ORV_BENCH_SIM_OLD/ubus -S call system board")
fi
cases+=(-n "python3 -S -c pass (interpreter floor)" "/usr/bin/python3 -S -c pass"
  -n "native uci get (peer)" "$native -q get bench.main.name")
out=$(mktemp)
hyperfine -N --warmup 5 --min-runs 40 --style none --export-json "$out" "${cases[@]}" >/dev/null 2>&1
/usr/bin/python3 - "$out" <<'PY'
import json, sys
for r in json.load(open(sys.argv[1]))["results"]:
    print("  %-44s median %7.2f ms  mean %7.2f ms ± %.2f" % (
        r["command"], r["median"] * 1e3, r["mean"] * 1e3, r["stddev"] * 1e3))
PY
rm -f "$out"
