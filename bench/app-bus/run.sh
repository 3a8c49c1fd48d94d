#!/usr/bin/env bash
# Wall time of `call login`, `call config.write` and a forwarded `call
# action` on the simulated router: the app API now (bus calls over the
# socket) beside the app API of f01df13 (the last whose bus calls ran the
# `ubus` command line, built by before.sh) and the floor (floor.c).
#   bench/app-bus/run.sh [ROUNDS RUNS]    (ORV_BIN_DIR: the bench build's bin)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
bin=${ORV_BIN_DIR:?ORV_BIN_DIR not set}
if [ ! -x "$bin/app_bus_floor" ] || [ ! -x "$bin/hello_static" ]; then
  echo "app-bus bench: no $bin/app_bus_floor (it needs the staged userland and libjson-c.a)" >&2
  exit 1
fi
echo "building the app API of f01df13 (a ubus process per bus call)"
old=$("$here/before.sh" f01df13 orvane-app-api)
exec "$top/sim/router" /usr/bin/python3 "$here/bench.py" "$bin/orvane-app-api" "$old" "$bin" "$@"
