#!/usr/bin/env bash
# Checks the built library's dynamic section: SONAME, NEEDED entries (the C
# library only; the sanitizer runtimes too in sanitizer builds) and the
# exported symbols (exactly the six functions of the public header).
# usage: check_elf.sh LIBRARY SANITIZE(ON|OFF) [LIBC_SONAME, default libc.so.6]
set -euo pipefail
lib=$1
sanitize=$2
libc=${3:-libc.so.6}
libc_re=${libc//./\\.}
fail=0

soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
if [[ "$soname" != "libtarvex-sms.so.1" ]]; then
  echo "SONAME is '$soname', want libtarvex-sms.so.1"
  fail=1
fi

needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
allowed="^$libc_re\$"
if [[ "$sanitize" == ON ]]; then
  allowed="^($libc_re|libasan\\.so\\.[0-9]+|libubsan\\.so\\.[0-9]+)\$"
fi
if ! grep -qxF "$libc" <<<"$needed"; then
  echo "$libc is not NEEDED"
  fail=1
fi
stray=$(grep -Ev "$allowed" <<<"$needed" || true)
if [[ -n "$stray" ]]; then
  echo "unexpected NEEDED entries:" $stray
  fail=1
fi

# Defined dynamic symbols other than the version node itself.
exported=$(nm -D --defined-only "$lib" | awk '$2 != "A" {sub(/@.*/, "", $3); print $3}' | sort)
want=$(printf '%s\n' DecodePDUMessage_GSM_7bit EncodePDUMessage pdu_decode pdu_encode \
  pdu_encode_ucs2_parts ucs2_to_utf8 | sort)
if [[ "$exported" != "$want" ]]; then
  echo "exported symbols differ:"
  diff <(echo "$want") <(echo "$exported") || true
  fail=1
fi

if ((fail == 0)); then echo "ok: $soname, NEEDED" $needed", six symbols"; fi
exit $fail
