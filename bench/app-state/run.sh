#!/usr/bin/env bash
# Flash writes of the device list: per login and per refresh at the cap, per
# idle hour and per hour of one device's calls. Runs in a temporary directory
# with a fake credential check; nothing outside it is touched.
set -euo pipefail
exec "$ORV_BIN_DIR/bench_app_state"
