#!/usr/bin/env bash
# rpcd (its base ACL groups, the root login section, the exec plugins and
# ACLs the earlier hooks installed) and uhttpd with the ubus plugin: the
# /ubus endpoint on loopback and the LAN address, port 80 or
# $ORV_SIM_HTTP_PORT. Both real, run until the router ends; their messages
# go to $ORV_SIM_STATE/rpcd.log and uhttpd.log.
set -euo pipefail
sim=$(cd "$(dirname "$0")/.." && pwd)
fx=$sim/fixtures/rpcd
state=${ORV_SIM_STATE:?}

mkdir -p /usr/share/rpcd/acl.d /etc/config /usr/libexec/rpcd
for f in "$fx"/acl.d/*.json; do
  [ -e "/usr/share/rpcd/acl.d/${f##*/}" ] || cp "$f" /usr/share/rpcd/acl.d/
done
[ -e /etc/config/rpcd ] || cp "$fx/rpcd.config" /etc/config/rpcd

# rpcd through its init script (fixtures/rpcd/rpcd.init), which tests use
# to restart it after changing its limit.
install -m 0755 "$fx/rpcd.init" /etc/init.d/rpcd
/etc/init.d/rpcd start

port=${ORV_SIM_HTTP_PORT:-80}
mkdir -p "$state/www"
uhttpd -h "$state/www" -u /ubus -t 60 -T 30 -p "127.0.0.1:$port" -p "192.168.1.1:$port" \
  </dev/null >>"$state/uhttpd.log" 2>&1
for _ in $(seq 1200); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && exit 0
  sleep 0.05
done
echo "60-uhttpd: uhttpd does not listen on port $port" >&2
exit 1
