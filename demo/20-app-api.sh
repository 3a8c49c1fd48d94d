#!/usr/bin/env bash
# demo: app API — a phone logs in through rpcd and reads the router status
set -euo pipefail
top=${ORV_SOURCE_DIR:-$(cd "$(dirname "$0")/.." && pwd)}
py=/usr/bin/python3
pw=${ORV_SIM_ROOT_PASSWORD:-orvane-sim}

field() { # json-file key -> value
  "$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])' "$1" "$2"
}

# The telemetry endpoint: the daemon when it is built, else a fixed document.
endpoint=
if [ -x "${ORV_BIN_DIR:-}/orvane-daemon" ]; then
  "$ORV_BIN_DIR/orvane-daemon" </dev/null >/dev/null 2>&1 &
  endpoint="orvane-daemon (pid $!)"
else
  "$py" -c '
import http.server, json
body = json.dumps({"ts": 0, "host": {"hostname": "demo-router", "uptime_s": 42},
                   "note": "fixed stand-in document"}).encode()
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200); self.send_header("Content-Length", str(len(body)))
        self.end_headers(); self.wfile.write(body)
    def log_message(self, *a): pass
http.server.HTTPServer(("127.0.0.1", 8899), H).serve_forever()' &
  endpoint="a fixed stand-in document (pid $!)"
fi
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  "$py" -c 'import urllib.request; urllib.request.urlopen("http://127.0.0.1:8899/api/v1/status", timeout=1)' \
    2>/dev/null && break
  sleep 0.1
done

tmp=$(mktemp -d)
echo "--- rpcd object, as an app sees it (ubus -v list orvane-app-api, first lines)"
ubus -v list orvane-app-api | head -n 6
echo
echo "--- info (no login needed)"
ubus call orvane-app-api info
echo
echo "--- login as root from \"Demo Phone\""
ubus call orvane-app-api login "{\"username\":\"root\",\"password\":\"$pw\",\"device_name\":\"Demo Phone\",\"client_ip\":\"192.168.1.100\"}" \
  | tee "$tmp/login.json" | sed -E 's/("(access|refresh)_token": ")(.{12})[^"]*/\1\3.../'
token=$(field "$tmp/login.json" access_token)
echo
echo "--- status, forwarded from $endpoint"
ubus call orvane-app-api status "{\"access_token\":\"$token\"}" | head -n 30
echo
echo "--- devices"
ubus call orvane-app-api devices "{\"access_token\":\"$token\"}"
echo
echo "--- a wrong password, and a forged token"
ubus call orvane-app-api login '{"username":"root","password":"guess"}' || true
ubus call orvane-app-api status '{"access_token":"eyJhbGciOiJub25lIn0.e30."}' || true
echo
echo "--- logout"
ubus call orvane-app-api logout "{\"device_id\":\"$(field "$tmp/login.json" device_id)\",\"refresh_token\":\"$(field "$tmp/login.json" refresh_token)\"}"
rm -rf "$tmp"
