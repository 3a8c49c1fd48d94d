#!/usr/bin/env bash
# App API fixtures: the root account (shadow file and the session object's
# accounts), and the command installed as an rpcd exec plugin.
set -euo pipefail

# Password of the simulated root account; tests log in with it.
password=${ORV_SIM_ROOT_PASSWORD:-orvane-sim}

# The root line only has to hold a password hash (the command checks that one
# is set); the session object checks passwords against its accounts file.
umask 077
cat >/etc/shadow <<SHADOW
root:\$5\$simsalt\$Qn2pYdM1eDvmFjJ3b3x2sHkz1Oy5f7fSsvS3QyJ0nQ7:19700:0:99999:7:::
daemon:*:0:0:99999:7:::
nobody:*:0:0:99999:7:::
SHADOW
chmod 0600 /etc/shadow

mkdir -p "$ORV_SIM_STATE/session"
printf '{"root": "%s"}\n' "$password" >"$ORV_SIM_STATE/session/accounts.json"

umask 022
mkdir -p /usr/libexec/rpcd
if [ -n "${ORV_BIN_DIR:-}" ] && [ -x "$ORV_BIN_DIR/orvane-app-api" ]; then
  ln -sf "$ORV_BIN_DIR/orvane-app-api" /usr/libexec/rpcd/orvane-app-api
fi
# The package's ACL: what the HTTP endpoint lets an app session call.
mkdir -p /usr/share/rpcd/acl.d
cp "$ORV_SIM_DIR/../openwrt/orvane/files/orvane-app-api.acl.json" /usr/share/rpcd/acl.d/orvane-app-api.json
