#!/usr/bin/env bash
# demo: app API — configuration with timed rollback, actions, packages and crontab
set -euo pipefail
py=/usr/bin/python3
pw=${ORV_SIM_ROOT_PASSWORD:-orvane-sim}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

call() { # method json -> compact reply on stdout
  ubus -S -t 60 call orvane-app-api "$1" "$2" || true
}
show() { # method json: prints the call and its reply, one line each
  echo "\$ $1 $(sed -E 's/"access_token":"[^"]*"/"access_token":"…"/' <<<"$2")"
  call "$1" "$2" | "$py" -c 'import sys; t = sys.stdin.read().strip(); print("  " + (t if len(t) <= 300 else t[:297] + "..."))'
}

ubus call orvane-app-api login "{\"username\":\"root\",\"password\":\"$pw\",\"device_name\":\"Demo Tablet\"}" >"$tmp/login.json"
tok=$("$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["access_token"])' "$tmp/login.json")
t="\"access_token\":\"$tok\""

echo "--- configuration: read (secrets masked), stage a change, look at it, throw it away"
show config.read "{$t,\"config\":\"network\",\"section\":\"wan\"}"
show config.write "{$t,\"config\":\"system\",\"section\":\"@system[0]\",\"option\":\"hostname\",\"value\":\"demo-gw\"}"
show config.write "{$t,\"config\":\"network\",\"section\":\"wan\",\"option\":\"password\",\"value\":\"n3w-secret\"}"
show config.changes "{$t,\"config\":\"network\"}"
show config.changes "{$t,\"config\":\"system\"}"
show config.revert "{$t,\"config\":\"network\"}"
echo
echo "--- apply with rollback, then confirm: the new host name stays"
show config.apply "{$t,\"rollback\":true,\"timeout\":30}"
show config.confirm "{$t}"
grep -n "hostname" /etc/config/system | head -n 1
echo
echo "--- refused before anything runs"
show config.write "{$t,\"config\":\"system\",\"section\":\"@system[0]\",\"option\":\"hostname\",\"value\":\"x; reboot\"}"
show config.delete "{$t,\"config\":\"network\",\"section\":\"lan\"}"
echo
echo "--- actions: a service restart through its init script, and a refusal"
show action "{$t,\"action\":\"service.restart\",\"args\":{\"name\":\"dnsmasq\"}}"
show action "{$t,\"action\":\"service.restart\",\"args\":{\"name\":\"../../bin/sh\"}}"
echo
echo "--- packages: installed, page 1 of 3 per page; then a refresh of the index"
show packages "{$t,\"scope\":\"installed\",\"per_page\":3}"
show action "{$t,\"action\":\"packages.refresh\"}"
show packages "{$t,\"scope\":\"history\"}"
echo
echo "--- root's crontab: write, read back; content with a NUL is refused"
show cron.write "{$t,\"content\":\"# nightly index refresh\\n30 3 * * * apk update\\n\"}"
show cron.read "{$t}"
show cron.write "{$t,\"content\":\"* * * * * x\\u0000y\"}"
