#!/usr/bin/env bash
# The configs the app API manages, as a router ships them, in /etc/config;
# an existing file (another hook's) is left alone.
set -euo pipefail

src="$ORV_SIM_DIR/fixtures/config"
mkdir -p /etc/config
for f in network wireless dhcp system firewall dropbear fstab; do
  [ -e "/etc/config/$f" ] || install -m 0644 "$src/$f" "/etc/config/$f"
done
