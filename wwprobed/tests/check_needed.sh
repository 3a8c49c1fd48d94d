#!/bin/sh
# check_needed.sh BINARY LIB... : the binary's NEEDED entries are exactly LIB...
# (order aside). Prints both lists on a mismatch.
set -eu
bin=$1; shift
have=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$have" != "$want" ]; then
  echo "NEEDED of $bin: $have" >&2
  echo "expected:        $want" >&2
  exit 1
fi
