#!/usr/bin/env bash
# demo: telemetry daemon slow cycle: services, clients, containers, traffic monitor, errors
set -euo pipefail
bin=${ORV_BIN_DIR:?}
state=${ORV_SIM_STATE:-/var/run/sim}

printf "config daemon 'main'\n\toption interval '1'\n" >/etc/config/orvane-daemon
ip neigh replace 192.168.1.110 lladdr aa:bb:cc:00:00:01 dev br-lan nud stale
ip neigh replace 192.168.1.111 lladdr aa:bb:cc:00:00:02 dev br-lan nud stale

"$bin/orvane-daemon" 2>/tmp/orvane-daemon.log &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait 2>/dev/null || true' EXIT

show() { # title, python expression over the document d
  python3 - "$1" "$2" <<'PY'
import json, sys
d = json.load(open("/var/run/orvane/status.json"))
print("-- " + sys.argv[1])
for key in sys.argv[2].split():
    value = d.get(key, "(left out)")
    if key == "errors" and value:
        print("  errors"); [print("    " + e) for e in value]; continue
    text = json.dumps(value, separators=(",", ":"))
    print("  %-9s %s" % (key, text if len(text) <= 120 else text[:117] + "..."))
PY
}
wait_for() { # python condition over d, seconds
  for _ in $(seq $(($2 * 10))); do
    python3 -c "import json,sys; d=json.load(open('/var/run/orvane/status.json')); sys.exit(0 if ($1) else 1)" \
      2>/dev/null && return 0
    sleep 0.1
  done
  echo "(not seen within $2 s)"
}

wait_for 'd["services"] is not None' 10
echo "probe descriptors: $(ls /usr/share/orvane-daemon/probes.d | tr '\n' ' ')"
show "first document" "services clients docker bandix errors"

echo
echo "\$ the engine answers 500, the service list fails, a local descriptor replaces dnsmasq's"
mkdir -p "$state/docker" "$state/service" /etc/orvane-daemon/probes.d
echo 500 >"$state/docker/containers.mode"
echo "fail 4" >"$state/service/list.mode"
echo '{"id":"dnsmasq","title":"Local resolver","running":{"type":"exec","path":"/bin/true"}}' \
  >/etc/orvane-daemon/probes.d/dnsmasq.json
echo '{"id":"broken","running":{"type":"exec","path":"relative"}}' >/etc/orvane-daemon/probes.d/broken.json
wait_for 'd["docker"] is None' 13
show "one slow cycle later" "services docker errors"

echo
echo "\$ the engine and the bus recover"
rm -f "$state/docker/containers.mode" "$state/service/list.mode" /etc/orvane-daemon/probes.d/broken.json
wait_for 'd["docker"] is not None and d["services"] is not None and not d["errors"]' 13
show "next slow cycle" "services docker errors"

kill -TERM $pid
wait $pid || true
trap - EXIT
echo
echo "daemon log:"
cat /tmp/orvane-daemon.log
