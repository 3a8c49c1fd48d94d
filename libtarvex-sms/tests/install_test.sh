#!/usr/bin/env bash
# Installs the library component into a temporary DESTDIR and prefix, then
# builds and runs a C program with the flags pkg-config gives for it.
# usage: install_test.sh BUILD_DIR SOURCE_FILE C_COMPILER PKG_CONFIG [EXTRA_CFLAGS...]
set -euo pipefail
build=$1 probe=$2 cc=$3 pkgconfig=$4
shift 4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

DESTDIR="$tmp/stage" cmake --install "$build" --component tarvex-sms --prefix /opt/tsms >/dev/null
pcdir=$(dirname "$(find "$tmp/stage" -name tarvex-sms.pc)")
for f in include/tarvex-sms.h; do
  [[ -f "$tmp/stage/opt/tsms/$f" ]] || { echo "missing $f"; exit 1; }
done
flags=$(PKG_CONFIG_PATH="$pcdir" PKG_CONFIG_LIBDIR="$pcdir" "$pkgconfig" --cflags --libs tarvex-sms)
echo "pkg-config: $flags"
"$cc" "$@" "$probe" $flags -o "$tmp/probe"
libdir=$(PKG_CONFIG_PATH="$pcdir" PKG_CONFIG_LIBDIR="$pcdir" "$pkgconfig" --variable=libdir tarvex-sms)
ls "$libdir"/libtarvex-sms.so.1 >/dev/null
LD_LIBRARY_PATH="$libdir" "$tmp/probe"
