#!/usr/bin/env bash
# demo: the simulated router
set -euo pipefail

echo "Interfaces and addresses:"
ip -br addr show | sed 's/^/  /'
echo "Default routes:"
{ ip route show default; ip -6 route show default; } | sed 's/^/  /'
echo "LAN clients (neighbour table of br-lan):"
ip neigh show dev br-lan | sed 's/^/  /'

rx=$(cat /sys/class/net/wan/statistics/rx_bytes)
tx=$(cat /sys/class/net/wan/statistics/tx_bytes)
sim-traffic 100000
echo "WAN counters after 100000 bytes of UDP echo to 10.0.0.1:"
echo "  rx +$(($(cat /sys/class/net/wan/statistics/rx_bytes) - rx)) bytes," \
  "tx +$(($(cat /sys/class/net/wan/statistics/tx_bytes) - tx)) bytes"

printf '\nconfig system\n\toption hostname '\''router'\''\n\toption timezone '\''UTC'\''\n' >/etc/config/system
echo
echo "\$ uci set system.@system[0].hostname=demo-box; uci add_list system.@system[0].ntp=pool.ntp.org"
uci set system.@system[0].hostname=demo-box
uci add_list system.@system[0].ntp=pool.ntp.org
echo "\$ uci changes system"
uci changes system | sed 's/^/  /'
echo "\$ uci show system   (staged, not yet committed)"
uci show system | sed 's/^/  /'
uci commit system
echo "\$ uci commit system; cat /etc/config/system"
sed 's/^/  /' /etc/config/system
