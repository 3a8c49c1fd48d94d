#!/usr/bin/env bash
# Wall time of one app API call (`call info`, `call status`) beside a static
# hello-world process, on the simulated router.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v hyperfine >/dev/null; then
  echo "app-api bench: hyperfine is not installed" >&2
  exit 1
fi
exec "$top/sim/router" /usr/bin/python3 "$top/bench/app-api/bench.py"
