#!/usr/bin/env bash
# The sms-pdu example tool: encodes to the expected hex and AT+CMGS length,
# decodes fields and text, refuses bad input with a non-zero status.
# usage: tool_test.sh SMS_PDU
set -euo pipefail
tool=$1
fail=0
expect() { # description, wanted substring, output
  if [[ "$3" != *"$2"* ]]; then
    echo "FAIL $1: wanted '$2' in:"
    echo "$3"
    fail=1
  fi
}

out=$("$tool" encode +12345 hi)
expect "7-bit PDU" "00110005812143F50000B002E834" "$out"
expect "7-bit length" "AT+CMGS=13" "$out"

out=$("$tool" encode-ucs2 -r 0x1234 12345 "$(printf 'a%.0s' {1..71})")
expect "two parts" "part 2/2: 0051000581214" "$out"
expect "reference" "0500033402" "$out"

out=$("$tool" decode 0791947101670000440C919471103254760008421152310495400C0500032A0201D83DDE0000E9)
expect "sender" "sender: 491701234567" "$out"
expect "time" "time:   2024-11-25 13:40:59 UTC" "$out"
expect "part" "part:   1 of 2, reference 42" "$out"
expect "UCS-2 text" "text:   $(printf '\xF0\x9F\x98\x80\xC3\xA9')" "$out"

out=$("$tool" decode 00040ED04F78591EA6BFE5000042115231049540 0A E8329BFD4697D9EC37 2>&1 || true)
expect "usage on extra arguments" "usage:" "$out"
out=$("$tool" decode 00040ED04F78591EA6BFE50000421152310495400AE8329BFD4697D9EC37)
expect "alphanumeric sender" "sender: Operator" "$out"
expect "7-bit text" "text:   hellohello" "$out"

for bad in "0791" "zz" "0"; do
  if "$tool" decode "$bad" >/dev/null 2>&1; then
    echo "FAIL: decode $bad succeeded"
    fail=1
  fi
done
if "$tool" encode 1 "$(printf 'a%.0s' {1..161})" >/dev/null 2>&1; then
  echo "FAIL: 161 letters encoded"
  fail=1
fi
((fail == 0)) && echo "ok"
exit $fail
