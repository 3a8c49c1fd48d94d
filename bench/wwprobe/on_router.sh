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

echo "--- one add against the simulated modem"
/usr/bin/python3 - "$bin" <<'PY'
import os, socket, subprocess, sys, time
hook = "/var/run/sim/wwprobe/hook.log"
def calls():
    try:
        return len(open(hook).read().splitlines())
    except FileNotFoundError:
        return 0
def add():
    before = calls()
    start = time.monotonic()
    s = socket.socket(socket.AF_UNIX); s.connect("/var/run/tarvex/wwprobed.sock")
    s.sendall(b"add 1-1 usb\n"); reply = s.recv(100); s.close()
    assert b"queued" in reply, reply
    while calls() == before:
        time.sleep(0.005)
    took = time.monotonic() - start
    # The job ends after the network reload: wait for it before the next add.
    while b'"active":0' not in status():
        time.sleep(0.02)
    return took
def status():
    s = socket.socket(socket.AF_UNIX); s.connect("/var/run/tarvex/wwprobed.sock")
    s.sendall(b"status\n"); reply = s.recv(100); s.close()
    return reply
first = add()
again = [add() for _ in range(2)]
print("first add (new section, 3 ports probed, 1 diag port waits out its 1 s quick timeout): %.2f s" % first)
print("re-add, same modem (best of 2): %.2f s" % min(again))
t = time.monotonic()
for _ in range(10):
    subprocess.run(["uci", "-q", "get", "tarvex.main"], capture_output=True)
per = (time.monotonic() - t) / 10
print("peer: one call of the sim's uci stand-in: %.0f ms (an add makes about 40)" % (per * 1000))
PY
