#!/usr/bin/env bash
# demo: app API over HTTP — the phone's JSON-RPC conversation with /ubus, by curl
set -euo pipefail
py=/usr/bin/python3
pw=${ORV_SIM_ROOT_PASSWORD:-orvane-sim}
url=http://192.168.1.1:${ORV_SIM_HTTP_PORT:-80}/ubus
null=00000000000000000000000000000000
tmp=$(mktemp -d)

# The telemetry endpoint the status method forwards: the daemon when built.
server=
if [ -x "${ORV_BIN_DIR:-}/orvane-daemon" ]; then
  "$ORV_BIN_DIR/orvane-daemon" </dev/null >/dev/null 2>&1 &
  server=$!
  for _ in $(seq 100); do
    curl -sf -m 1 -o /dev/null http://127.0.0.1:8899/api/v1/status && break
    sleep 0.1
  done
fi
trap '[ -z "$server" ] || { kill $server; wait $server; } 2>/dev/null || true; rm -rf "$tmp"' EXIT

# post BODY: shows the request and the reply (tokens and session ids cut
# short, passwords masked) and keeps the reply in $tmp/reply.json.
post() {
  echo "> $1" | sed -E "s/\"password\":\"[^\"]*\"/\"password\":\"***\"/g; s/([0-9a-f]{8})[0-9a-f]{24}/\1…/g; s/(\"(access|refresh)_token\":\"[^\"]{12})[^\"]*/\1…/g"
  curl -sS -m 30 "$url" -H 'Content-Type: application/json' -d "$1" >"$tmp/reply.json"
  echo "< $(sed -E 's/([0-9a-f]{8})[0-9a-f]{24}/\1…/g; s/("(access|refresh)_token":"[^"]{12})[^"]*/\1…/g' "$tmp/reply.json" | cut -c1-400)"
  echo
}
call() { # SID OBJECT METHOD ARGS
  post "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"call\",\"params\":[\"$1\",\"$2\",\"$3\",$4]}"
}
data() { # key of the app API's reply (or of a session login)
  "$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["result"][1][sys.argv[2]])' "$tmp/reply.json" "$1"
}

echo "--- what the app may call: the methods of orvane-app-api (cut short)"
post "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"list\",\"params\":[\"$null\",\"orvane-app-api\"]}"
echo "--- router session login with the null session"
call $null session login "{\"username\":\"root\",\"password\":\"$pw\"}"
sid=$(data ubus_rpc_session)
echo "--- info, no app login needed"
call "$sid" orvane-app-api info '{}'
echo "--- app login from \"Demo Phone\""
call "$sid" orvane-app-api login "{\"username\":\"root\",\"password\":\"$pw\",\"device_name\":\"Demo Phone\",\"client_ip\":\"192.168.1.100\"}"
access=$(data access_token) device=$(data device_id) refresh=$(data refresh_token)
echo "--- status and devices with the access token"
call "$sid" orvane-app-api status "{\"access_token\":\"$access\"}"
call "$sid" orvane-app-api devices "{\"access_token\":\"$access\"}"
echo "--- refresh: a new pair of tokens"
call "$sid" orvane-app-api refresh "{\"device_id\":\"$device\",\"refresh_token\":\"$refresh\"}"
refresh=$(data refresh_token)

echo "--- what goes wrong: a wrong router password, a forged app token"
call $null session login '{"username":"root","password":"guess"}'
call "$sid" orvane-app-api status '{"access_token":"eyJhbGciOiJub25lIn0.e30."}'
echo "--- an unknown or expired router session, and a body that is not JSON"
call ffffffffffffffffffffffffffffffff orvane-app-api info '{}'
post '{"jsonrpc":"2.0","method":"call",'
echo "--- logout"
call "$sid" orvane-app-api logout "{\"device_id\":\"$device\",\"refresh_token\":\"$refresh\"}"
