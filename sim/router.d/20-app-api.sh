#!/usr/bin/env bash
# App API fixtures: the root account (its crypt(3) hash in /etc/shadow, which
# rpcd checks through the root login section's '$p$root'), and the command
# installed as an rpcd exec plugin with the package's ACL file.
set -euo pipefail

# Password of the simulated root account; tests log in with it.
password=${ORV_SIM_ROOT_PASSWORD:-orvane-sim}
# SHA-512 crypt, as the router's passwd writes it; the salt is fixed so
# that the file is the same on every run.
hash=$(printf '%s' "$password" | openssl passwd -6 -salt orvanesim -stdin)

umask 077
cat >/etc/shadow <<SHADOW
root:$hash:19700:0:99999:7:::
daemon:*:0:0:99999:7:::
nobody:*:0:0:99999:7:::
SHADOW
chmod 0600 /etc/shadow

umask 022
mkdir -p /usr/libexec/rpcd
if [ -n "${ORV_BIN_DIR:-}" ] && [ -x "$ORV_BIN_DIR/orvane-app-api" ]; then
  ln -sf "$ORV_BIN_DIR/orvane-app-api" /usr/libexec/rpcd/orvane-app-api
fi
# The package's ACL: what the HTTP endpoint lets an app session call.
mkdir -p /usr/share/rpcd/acl.d
cp "$ORV_SIM_DIR/../openwrt/orvane/files/orvane-app-api.acl.json" /usr/share/rpcd/acl.d/orvane-app-api.json
