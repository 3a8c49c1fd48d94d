#!/usr/bin/env bash
# The sms-pdu example tool: encodes to the expected hex and AT+CMGS length,
# decodes fields and text, refuses bad input in words with its exit status.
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

# Characters of the 7-bit tables stay 7-bit (ü, an escape pair for {); a
# text with one outside them goes as UCS-2, and the tool says so.
out=$("$tool" encode +4912345 'Grüe {x}' 2>&1)
expect "7-bit with ü and {" "0011000791942143F50000B00A47B9BF0CDAA0F09B14" "$out"
out=$("$tool" encode +4912345 'Grüße 📶' 2>&1)
expect "UCS-2 when needed" "part 1/1: 0011000791942143F50008B0100047007200FC00DF00650020D83DDCF6" "$out"
expect "and said" "sms-pdu: character 4 has no GSM 7-bit code: encoded as UCS-2" "$out"

out=$("$tool" encode-ucs2 -r 0x34 12345 "$(printf 'a%.0s' {1..71})")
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

out=$("$tool" --version)
expect "version" "sms-pdu 0.1.0-7" "$out"
out=$("$tool" --help)
expect "help on stdout" "usage: sms-pdu encode" "$out"
out=$("$tool" encode-ucs2 -r 255 12345 hi)
expect "highest reference" "part 1/1: 00110005812143F50008B00400680069" "$out"

# Refused invocations: exit status, then the message on stderr. None of the
# messages may quote the number or the text.
a70=$(printf 'a%.0s' {1..70})
zeros=$(printf '00%.0s' {1..200})
deliver=00040ED04F78591EA6BFE50000421152310495400AE8329BFD4697D9EC37
bad=(
  "2|usage: sms-pdu|"
  "2|usage: sms-pdu|frobnicate"
  "2|usage: sms-pdu|encode 12345"
  "2|usage: sms-pdu|encode -s 12345 hi"
  "2|usage: sms-pdu|decode $deliver extra"
  "1|destination number must be digits with an optional leading +|encode notanumber Hello"
  "1|destination number must be digits with an optional leading +|encode + Hello"
  "1|destination number must be digits with an optional leading +|encode 49-170 Hello"
  "1|service-centre number must be digits with an optional leading +|encode -s bad 12345 Hello"
  "1|destination number has 26 digits; an SMS address holds at most 20|encode 12345678901234567890123456 Hello"
  "1|service-centre number has 21 digits; an SMS address holds at most 20|encode -s +123456789012345678901 12345 Hello"
  "1|destination number has 21 digits|encode-ucs2 123456789012345678901 Hello"
  "1|reference must be a number from 0 to 255|encode-ucs2 -r abc 12345 Hello"
  "1|reference must be a number from 0 to 255|encode-ucs2 -r 999 12345 Hello"
  "1|reference must be a number from 0 to 255|encode-ucs2 -r -1 12345 Hello"
  "1|reference must be a number from 0 to 255|encode-ucs2 -r 0x100 12345 Hello"
  "1|the text needs more than the 160 septets of one SMS|encode 12345 $a70$a70$a70$(printf 'a%.0s' {1..21})"
  "1|the text is not valid UTF-8|encode-ucs2 12345 $(printf '\xc0\x80')"
  "1|the text is not valid UTF-8|encode 12345 $(printf 'Hello\xfc!')"
  "1|the text needs UCS-2, whose PDUs use the modem's service centre; drop -s|encode -s 4911 12345 Hello€"
  "1|the text needs more than 16 parts|encode-ucs2 12345 $(for _ in {1..16}; do printf '%s' "$a70"; done)"
  "1|the PDU is not hexadecimal (character 2)|decode 0z"
  "1|the PDU has an odd number of hex digits|decode 0"
  "1|the PDU is longer than 512 octets|decode $zeros$zeros$zeros"
  "1|the PDU ends inside the service-centre address|decode 0791"
  "1|service-centre length 13 is more than 12 octets|decode 0D91"
  "1|first octet 0x11 is not an SMS-DELIVER (message type 1, an SMS-SUBMIT)|decode 00110005812143F50000B002E834"
  "1|the PDU ends before the sender length|decode 0004"
  "1|sender length 21 is more than 20 digits|decode 000415D0"
  "1|sender length runs past the end of the PDU|decode 00040ED04F78"
  "1|the PDU ends before the user data length|decode 00040ED04F78591EA6BFE5000042115231"
  "1|the time stamp is not a date and time|decode $zeros"
  "1|the time stamp is not a date and time|decode 00040ED04F78591EA6BFE50000421352310495400AE8329BFD4697D9EC37"
  "1|user data length 161 is more than 160 septets|decode 00040ED04F78591EA6BFE5000042115231049540A1"
  "1|user data length 141 is more than 140 octets|decode 00040ED04F78591EA6BFE50008421152310495408D"
  "1|user data length 10 runs past the end of the PDU|decode ${deliver%??}"
  "1|1 octet after the end of the user data|decode ${deliver}00"
  "1|the message has no user data|decode 00040ED04F78591EA6BFE500004211523104954000"
  "1|user data header runs past the user data|decode 00440ED04F78591EA6BFE5000842115231049540020500"
  "1|user data header element at octet 1 runs past the header|decode 00440ED04F78591EA6BFE500084211523104954003020005"
)
check_refused() { # status, message, arguments...
  local status=$1 message=$2 err got
  shift 2
  set +e
  err=$("$tool" "$@" 2>&1 >/dev/null)
  got=$?
  set -e
  if ((got != status)) || [[ "$err" != *"$message"* ]] || [[ "$err" == *Hello* ]]; then
    echo "FAIL ${*:1:3}: exit $got (want $status), stderr: $err"
    fail=1
  fi
}
for row in "${bad[@]}"; do
  IFS='|' read -r status message args <<<"$row"
  read -ra words <<<"$args"
  check_refused "$status" "$message" "${words[@]}"
done
check_refused 1 "the PDU is empty" decode ""
((fail == 0)) && echo "ok"
exit $fail
