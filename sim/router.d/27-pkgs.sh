#!/bin/sh
# Package manager and cron pieces: the apk stand-in's indexes, root's
# crontab directory (no crontab yet), and rpcd's settings in their stock
# form (exec plugins limited to 30 s) unless another hook wrote them.
set -e
sim=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$ORV_SIM_STATE/apk"
cp "$sim/fixtures/pkgs/installed.json" "$sim/fixtures/pkgs/available.json" "$ORV_SIM_STATE/apk/"

mkdir -p -m 0755 /etc/crontabs
rm -f /etc/crontabs/root

mkdir -p /etc/config
if ! uci -q get 'rpcd.@rpcd[0]' >/dev/null; then
  cat >>/etc/config/rpcd <<'CONF'

config rpcd
	option socket '/var/run/ubus/ubus.sock'
	option timeout '30'
CONF
fi
