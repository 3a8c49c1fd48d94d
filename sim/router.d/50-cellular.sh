#!/bin/sh
# Modems for the cellular summary, only when asked for:
# ORV_SIM_CELL_MODEMS="NAME:FAMILY ..." adds one modem-device section per
# entry, answered by the tarvex object from the family's replies
# (sim/fixtures/cellular/FAMILY). The tarvex config may already hold the scan
# daemon's main section: sections are only ever added, the file never replaced.
set -e
[ -n "${ORV_SIM_CELL_MODEMS:-}" ] || exit 0
[ -e /etc/config/tarvex ] || : >/etc/config/tarvex
for entry in $ORV_SIM_CELL_MODEMS; do
  name=${entry%%:*}
  family=${entry#*:}
  uci set "tarvex.$name=modem-device"
  uci set "tarvex.$name.name=$family"
  uci set "tarvex.$name.state=enabled"
done
uci commit tarvex
