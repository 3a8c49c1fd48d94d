#!/usr/bin/env bash
# The measurements of run.sh, run inside sim/router.
set -euo pipefail
bin=$1
"$bin/wwprobed" </dev/null & pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S /var/run/tarvex/wwprobed.sock ] && break; sleep 0.05; done

echo "--- socket round trips (Google Benchmark)"
"$bin/bench_wwprobe" --benchmark_min_time=0.5 2>&1 | grep -E "^(BM_|Benchmark|-)" || true

echo "--- peer: wwprobec, one process per request"
n=300
start=$(date +%s.%N)
for _ in $(seq $n); do "$bin/wwprobec" status >/dev/null; done
end=$(date +%s.%N)
awk -v n=$n -v s="$start" -v e="$end" 'BEGIN { printf "wwprobec status: %.0f requests/s (%.2f ms each)\n", n/(e-s), (e-s)*1000/n }'

echo "--- one add of a responsive modem (PCIe, its one AT port answers at once)"
kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
rm -f /var/run/tarvex/wwprobed.sock
native=${ORV_BUILD_DIR:?}/bench-uci-native
wwprobed=${ORV_BENCH_WWPROBED:-$bin/wwprobed}  # another build to compare with
fixture=${ORV_SIM_DIR:?}/fixtures/wwprobe/tarvex.config
for kind in sim native; do
  cp "$fixture" /etc/config/tarvex
  rm -f /tmp/bench-uci.log
  if [ $kind = native ]; then
    PATH=$native:$PATH ORV_BENCH_UCI_LOG=/tmp/bench-uci.log "$wwprobed" </dev/null & pid=$!
  else
    "$wwprobed" </dev/null & pid=$!
  fi
  for _ in $(seq 100); do [ -S /var/run/tarvex/wwprobed.sock ] && break; sleep 0.05; done
  /usr/bin/python3 - $kind <<'PY'
import os, socket, sys, time
kind = sys.argv[1]
hook = "/var/run/sim/wwprobe/hook.log"
ucilog = "/tmp/bench-uci.log"
def lines(path):
    try:
        return len(open(path).read().splitlines())
    except FileNotFoundError:
        return 0
def request(text):
    s = socket.socket(socket.AF_UNIX); s.connect("/var/run/tarvex/wwprobed.sock")
    s.sendall(text.encode() + b"\n"); reply = s.recv(100); s.close()
    return reply
def add():
    before, ucis = lines(hook), lines(ucilog)
    start = time.monotonic()
    reply = request("add 0000:01:00.0 pcie")
    assert b"queued" in reply, reply
    while lines(hook) == before:
        time.sleep(0.002)
    took = time.monotonic() - start
    # The job ends after the network reload: wait for it before the next add.
    while b'"active":0' not in request("status"):
        time.sleep(0.01)
    return took, lines(ucilog) - ucis
label = {"sim": "the sim's Python uci", "native": "a native uci stand-in"}[kind]
first, n_first = add()
again = [add() for _ in range(3)]
best = min(again)
procs = "" if kind == "sim" else ", %d and %d uci processes" % (n_first, best[1])
print("add with %s: new section %.3f s, re-add %.3f s (best of 3)%s" % (label, first, best[0], procs))
PY
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
  rm -f /var/run/tarvex/wwprobed.sock
done
/usr/bin/python3 - <<'PY'
import subprocess, time
t = time.monotonic()
for _ in range(10):
    subprocess.run(["uci", "-q", "get", "tarvex.main"], capture_output=True)
print("peer: one call of the sim's uci stand-in: %.0f ms" % ((time.monotonic() - t) * 100))
PY
