#!/usr/bin/env bash
# rpcd's access control (its base ACL groups and the root login section) and
# the HTTP front door: the /ubus endpoint on loopback and the LAN address.
set -euo pipefail
sim=$(cd "$(dirname "$0")/.." && pwd)
fx=$sim/fixtures/rpcd

mkdir -p /usr/share/rpcd/acl.d /etc/config
for f in "$fx"/acl.d/*.json; do
  [ -e "/usr/share/rpcd/acl.d/${f##*/}" ] || cp "$f" /usr/share/rpcd/acl.d/
done
[ -e /etc/config/rpcd ] || cp "$fx/rpcd.config" /etc/config/rpcd

# Port of the endpoint (80 as on the router); it detaches once it listens
# and ends with the router's namespaces.
port=${ORV_SIM_HTTP_PORT:-80}
mkdir -p "$ORV_SIM_STATE/uhttpd"
"$sim/bin/uhttpd" -p "127.0.0.1:$port" -p "192.168.1.1:$port" \
  2>>"$ORV_SIM_STATE/uhttpd/uhttpd.log"
