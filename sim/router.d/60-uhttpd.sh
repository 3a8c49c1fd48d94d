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

# rpcd reads its limit for an exec plugin call once, from -t, as its init
# script passes the config's value.
timeout=${ORV_SIM_RPCD_TIMEOUT:-$(uci -q get rpcd.@rpcd[0].timeout || echo 30)}
rpcd -s /var/run/ubus/ubus.sock -t "$timeout" </dev/null >>"$state/rpcd.log" 2>&1 &

# rpcd registers its own objects first, then one exec plugin after another.
wanted=(session uci)
for f in /usr/libexec/rpcd/*; do
  [ -f "$f" ] && [ -x "$f" ] && wanted+=("${f##*/}")
done
ubus -t 60 wait_for "${wanted[@]}" || {
  echo "60-uhttpd: rpcd did not register ${wanted[*]}" >&2
  cat "$state/rpcd.log" >&2
  exit 1
}

port=${ORV_SIM_HTTP_PORT:-80}
mkdir -p "$state/www"
uhttpd -h "$state/www" -u /ubus -t 60 -T 30 -p "127.0.0.1:$port" -p "192.168.1.1:$port" \
  </dev/null >>"$state/uhttpd.log" 2>&1
for _ in $(seq 600); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && exit 0
  sleep 0.05
done
echo "60-uhttpd: uhttpd does not listen on port $port" >&2
exit 1
