#!/bin/sh
# Package manager and cron pieces: the apk stand-in's indexes and root's
# crontab directory (no crontab yet). rpcd's settings (exec plugins limited
# to 30 s, as stock) come with its access control in 60-uhttpd.sh.
set -e
sim=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$ORV_SIM_STATE/apk"
cp "$sim/fixtures/pkgs/installed.json" "$sim/fixtures/pkgs/available.json" "$ORV_SIM_STATE/apk/"

mkdir -p -m 0755 /etc/crontabs
rm -f /etc/crontabs/root
