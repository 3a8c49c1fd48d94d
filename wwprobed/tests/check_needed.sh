#!/bin/sh
# check_needed.sh BINARY LIB... : the binary's NEEDED entries are exactly LIB...
# (order aside). Prints both lists on a mismatch. With no LIB the binary is
# linked statically: nothing may be NEEDED, and no C++ runtime (exception,
# RTTI or std:: code) may have come in with the archives.
set -eu
bin=$1; shift
have=$(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
want=""
[ $# -eq 0 ] || want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
if [ "$have" != "$want" ]; then
  echo "NEEDED of $bin: $have" >&2
  echo "expected:        $want" >&2
  exit 1
fi
if [ $# -eq 0 ]; then
  nm=$(command -v llvm-nm || command -v nm)
  cxx=$("$nm" "$bin" | grep -E ' (__cxa_|__gxx_personality|_ZSt|_ZNSt|_ZTI|_ZNKSt)' | head -n 5 || true)
  if [ -n "$cxx" ]; then
    echo "C++ runtime code in $bin:" >&2
    echo "$cxx" >&2
    exit 1
  fi
fi
