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
wwprobed=${ORV_BENCH_WWPROBED:-$bin/wwprobed}  # another build to compare with
fixture=${ORV_SIM_DIR:?}/fixtures/wwprobe/tarvex.config
uci=$(command -v uci)
# The counting run puts a wrapper before the real uci that logs each start;
# the timed rounds run without it, so its own start-up is not in the times.
counting=$(mktemp -d)
printf '#!/bin/sh\necho >>/tmp/bench-uci.log\nexec %s "$@"\n' "$uci" >"$counting/uci"
chmod +x "$counting/uci"
rounds=5
for round in $(seq 0 $rounds); do
  cp "$fixture" /etc/config/tarvex
  rm -f /tmp/bench-uci.log
  if [ "$round" = 0 ]; then
    PATH=$counting:$PATH "$wwprobed" </dev/null & pid=$!
  else
    "$wwprobed" </dev/null & pid=$!
  fi
  for _ in $(seq 100); do [ -S /var/run/tarvex/wwprobed.sock ] && break; sleep 0.05; done
  /usr/bin/python3 - "$round" <<'PY'
import socket, sys, time
counting = sys.argv[1] == "0"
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
    deadline = start + 60
    while lines(hook) == before:
        assert time.monotonic() < deadline, "no hook within 60 s"
        time.sleep(0.002)
    took = time.monotonic() - start
    # The job ends after the network reload: wait for it before the next add.
    while b'"active":0' not in request("status"):
        assert time.monotonic() < deadline, "job still active after 60 s"
        time.sleep(0.01)
    return took, lines(ucilog) - ucis
first = add()
again = [add() for _ in range(3)]
if counting:
    print("uci processes of one add: %d new section, %d re-add" % (first[1], again[0][1]))
else:
    print("round %s: new section %.3f s, re-adds %s s" % (
        sys.argv[1], first[0], " ".join("%.3f" % t for t, _ in again)))
PY
  kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
  rm -f /var/run/tarvex/wwprobed.sock
done
rm -rf "$counting"
