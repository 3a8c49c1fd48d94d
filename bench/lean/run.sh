#!/usr/bin/env bash
# The lean static build (x86_64-linux-musl, the routers' configuration built
# for this machine) beside the Debian build: the daemon's resident memory
# after 100 cycles and the app API's per-call wall time against its floors.
# Both run on the simulated router.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
# The simulated routers still running on an error, ^C or kill are ended
# first. Each runs in the background with the script waiting on it, and is
# ended with SIGKILL: sim/router's unshare ignores SIGTERM while it waits,
# and its death ends the router's PID namespace with everything in it.
trap 'kill -KILL $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Cached: a second run only rebuilds what changed in the project.
log=$top/build/x86_64-musl.bench.log
mkdir -p "$top/build"
echo "building the lean build (scripts/cross-build --target x86_64 --no-test, log: $log)"
if ! "$top/scripts/cross-build" --target x86_64 --no-test >"$log" 2>&1; then
  tail -n 30 "$log"
  echo "lean bench: the x86_64 lean build failed (scripts/bootstrap --cross installs what it needs)" >&2
  exit 1
fi
lean=$top/build/x86_64-musl/bin
debian=$ORV_BIN_DIR

echo
echo "--- daemon memory after 100 fast cycles (1/s), 10 slow ones and 4000 requests (kB)"
# Each daemon on its own simulated router, both at once.
"$top/sim/router" bash "$here/daemon_rss.sh" "$lean/orvane-daemon" >"$work/lean.mem" &
leanPid=$!
"$top/sim/router" bash "$here/daemon_rss.sh" "$debian/orvane-daemon" >"$work/debian.mem" &
debianPid=$!
"$top/sim/router" bash "$here/daemon_rss.sh" "$lean/orvane-daemon" push >"$work/lean-push.mem" &
pushPid=$!
wait "$leanPid"
wait "$debianPid"
wait "$pushPid"
table() { # label file program
  awk -v label="$1" -v prog="$3" '
    $1 == "VmRSS" || $1 == "VmHWM" || $1 == "Pss" || $1 == "Threads" { v[$1] = $2; next }
    $1 ~ /^pss:/ { name = substr($0, 5, length($0) - length($NF) - 5); kb = $NF
      if (name == prog) k = "binary"; else if (name == "[heap]") k = "heap"
      else if (name == "anon") k = "anon"; else if (name == "[stack]") k = "stack"
      else if (name ~ /^\//) { k = "libs"; if (!(name in seen)) { seen[name]; nlib++ } }
      else k = "other"
      g[k] += kb }
    END { printf "%-26s %7d %7d %7d %7d %7d %7d %7d %7d %6d %7d\n", label, v["VmRSS"], v["VmHWM"],
            v["Pss"], g["binary"], g["libs"], nlib, g["heap"], g["anon"], g["stack"], v["Threads"] }' "$2"
}
printf "%-26s %7s %7s %7s %7s %7s %7s %7s %7s %6s %7s\n" build VmRSS VmHWM Pss \
  binary libs "(files)" heap anon stack threads
table "lean (static, musl)" "$work/lean.mem" "$lean/orvane-daemon"
table "lean, remote write on" "$work/lean-push.mem" "$lean/orvane-daemon"
table "Debian (shared libraries)" "$work/debian.mem" "$debian/orvane-daemon"
echo "(remote write on: every 5 s to a receiver on loopback; $(awk '$1 == "pushes" { print $2 }' "$work/lean-push.mem") pushes taken;"
echo " goal: VmRSS at most 1024 kB above the lean build without it)"
echo "(Pss by mapping: binary = the program's own pages, libs = other files,"
echo " anon = malloc's mmap'd chunks and thread stacks; goal for the lean VmRSS: <= 4096 kB)"
echo "largest mappings of the Debian build (Pss kB):"
grep '^pss:/' "$work/debian.mem" | awk '{ kb = $NF; $NF = ""; print kb, substr($0, 5) }' |
  sort -rn | head -n 6 | sed 's/^/  /'

echo
echo "--- app API wall time (hyperfine, native uci stand-in), lean static beside Debian build"
ORV_LEAN_BIN_DIR=$lean "$top/sim/router" /usr/bin/python3 "$here/app_api.py" &
wait $!
