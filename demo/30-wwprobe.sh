#!/usr/bin/env bash
# demo: modem scan daemon registers a USB modem plugged into the router
set -euo pipefail
bin=${ORV_BIN_DIR:?}
dev=/sys/bus/usb/devices/1-1
parked=/var/run/sim/wwprobe/unplugged-1-1

# Start with the modem unplugged.
mv "$dev" "$parked"

"$bin/wwprobed" </dev/null &
daemon=$!
trap 'kill "$daemon" 2>/dev/null || true; wait "$daemon" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -S /var/run/tarvex/wwprobed.sock ] && break; sleep 0.05; done

echo "\$ wwprobec status"
"$bin/wwprobec" status

echo
echo "(plugging in the simulated USB modem at port 1-1: vendor $(cat "$parked/idVendor"), product $(cat "$parked/idProduct"))"
mv "$parked" "$dev"
echo "\$ wwprobec add 1-1 usb"
"$bin/wwprobec" add 1-1 usb
echo "\$ wwprobec add 1-1 usb      # again, while the first is still being carried out"
"$bin/wwprobec" add 1-1 usb

echo
echo "(the daemon probes the AT ports, asks the model, matches the profile...)"
for _ in $(seq 600); do
  [ -s /var/run/sim/wwprobe/hook.log ] && break
  sleep 0.05
done
for _ in $(seq 200); do
  "$bin/wwprobec" status | grep -q '"active":0' && break
  sleep 0.05
done

echo
echo "\$ uci show tarvex"
uci show tarvex
echo
echo "modem hook called with:      $(cat /var/run/sim/wwprobe/hook.log)"
echo "network init script called:  $(cat /var/run/sim/wwprobe/network.log 2>/dev/null || echo never)"
echo "AT commands the modem saw:"
sed 's/^/  /' /var/run/sim/wwprobe/modem/commands.log

kill -TERM "$daemon"
wait "$daemon" && echo "wwprobed stopped (exit 0); socket left behind: $(ls /var/run/tarvex/*.sock 2>/dev/null || echo none)"
trap - EXIT
