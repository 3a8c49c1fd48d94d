#!/usr/bin/env bash
# SMS PDU library against libgammu: ns per call (a 3-part message counts as
# one call covering all three PDUs), side by side. Encoding starts from UTF-8
# text on both sides; "frame only" is libgammu's PDU step alone, on messages
# it split beforehand.
set -euo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$ORV_BIN_DIR/bench_sms" --benchmark_format=json --benchmark_min_time=0.3 >"$out" 2>/dev/null
/usr/bin/python3 - "$out" <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ns(b):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b["time_unit"]]
    return b["real_time"] * scale
rows = [("encode 160-char GSM 7-bit", "Encode7bit"),
        ("encode 3-part UCS-2", "EncodeUcs2_3parts"),
        ("decode 160-char GSM 7-bit", "Decode7bit"),
        ("decode 3-part UCS-2", "DecodeUcs2_3parts")]
def good(b):
    return b is not None and not b.get("error_occurred")
print(f"{'case':27} {'libtarvex-sms ns':>17} {'libgammu ns':>12} {'speed-up':>9} {'libgammu frame only ns':>23}")
for label, key in rows:
    ours, peer = runs.get(f"BM_{key}_tarvex"), runs.get(f"BM_{key}_gammu")
    frame = runs.get(f"BM_{key}_gammuframe")
    if not good(ours) or not good(peer):
        print(f"{label:27} {'error':>17}")
        continue
    a, b = ns(ours), ns(peer)
    extra = f"{ns(frame):23.0f}" if good(frame) else ""
    print(f"{label:27} {a:17.0f} {b:12.0f} {b / a:8.1f}x {extra}")
PY
