#!/bin/sh
# Service and container actions of the app API: init scripts of the
# services it may drive as recorders (tailscale left out, zerotier not
# executable), and the docker command line stand-in (sim/bin/docker).
set -e
sim=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p /etc/init.d "${ORV_SIM_STATE:?}/actions"
for name in dnsmasq dockerd bandix openclash orvane-daemon; do
  [ -e "/etc/init.d/$name" ] || install -m 0755 "$sim/fixtures/actions/init-recorder.sh" "/etc/init.d/$name"
done
[ -e /etc/init.d/zerotier ] || install -m 0644 "$sim/fixtures/actions/init-recorder.sh" /etc/init.d/zerotier
