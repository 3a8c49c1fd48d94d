#!/bin/sh
# Platform pieces the telemetry daemon's slow cycle reads: service probe
# descriptors and their programs, init scripts, DHCP leases, the traffic
# monitor bridge and its settings, and the container engine stand-in.
set -e
sim=$(cd "$(dirname "$0")/.." && pwd)
fx=$sim/fixtures/daemon-slow

mkdir -p /usr/share/orvane-daemon/probes.d /usr/libexec/orvane-sim /etc/init.d
cp "$fx"/probes.d/*.json /usr/share/orvane-daemon/probes.d/
cp "$fx"/probe-bin/* /usr/libexec/orvane-sim/
for name in dnsmasq dropbear odhcpd; do
  [ -e "/etc/init.d/$name" ] || install -m 0755 "$fx/init.d/service" "/etc/init.d/$name"
done

cat "$fx/dhcp.leases" >/tmp/dhcp.leases

mkdir -p /usr/share/rpcd/ucode /etc/config
cp "$fx/orvane-bandix-bridge.uc" /usr/share/rpcd/ucode/
[ -e /etc/config/bandix ] || cp "$fx/bandix.config" /etc/config/bandix

# Detaches once the socket listens; ends with the session's namespace.
"$sim/bin/dockerd" --background --socket /var/run/docker.sock
