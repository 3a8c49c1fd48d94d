#!/usr/bin/env bash
# The router's bus: the real ubusd, and sim-provider with the outside
# services of sim/objects on it. Both run until the router ends; their
# messages go to $ORV_SIM_STATE/<name>.log.
set -euo pipefail
state=${ORV_SIM_STATE:?}
mkdir -p /var/run/ubus

ubusd -s /var/run/ubus/ubus.sock </dev/null >>"$state/ubusd.log" 2>&1 &
# polls with a generous deadline: the machine may be busy
for _ in $(seq 1200); do
  [ -S /var/run/ubus/ubus.sock ] && ubus list >/dev/null 2>&1 && break
  sleep 0.05
done
ubus list >/dev/null 2>&1 || { echo "05-bus: ubusd did not start" >&2; exit 1; }

"$ORV_SIM_PROVIDER" /usr/bin/python3 "$ORV_SIM_DIR/simlib/provider.py" \
  </dev/null >>"$state/sim-provider.log" 2>&1 &
mapfile -t objects < <(/usr/bin/python3 -S "$ORV_SIM_DIR/simlib/provider.py" list | cut -d' ' -f1)
ubus -t 30 wait_for "${objects[@]}" || {
  echo "05-bus: sim-provider did not register ${objects[*]}" >&2
  cat "$state/sim-provider.log" >&2
  exit 1
}
