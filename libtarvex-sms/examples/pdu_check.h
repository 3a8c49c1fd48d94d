// Checks sms-pdu makes on its input before handing it to the library, so
// that a bad number, reference or PDU gets a message in words instead of a
// nonsense PDU or a bare error code. Each returns true, or false with the
// reason in why (NUL-terminated, cut at cap). No message quotes a phone
// number or message text.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Longest address of an SMS (12 octets with length and type: 20 digits),
// for destinations, service centres and senders alike.
constexpr int kMaxAddressDigits = 20;

// number: digits with an optional leading '+', 1 to 20 of them. On success
// *digits points at the first digit. what names the number in messages
// ("destination number").
bool check_number(const char *what, const char *number, const char **digits, char *why,
                  size_t cap);

// A concatenation reference, 0 to 255: decimal, or hexadecimal after "0x".
bool check_reference(const char *text, int32_t *ref, char *why, size_t cap);

// UTF-16 code units of well-formed UTF-8 text (the library's rules), or -1.
int32_t utf16_length(const char *text);

// An SMS-DELIVER PDU of len octets, field by field in the order they
// appear: what pdu_decode would reject, and what it would decode into
// nonsense (another message type, an impossible time stamp, a user data
// length past 160 septets or 140 octets, octets after the user data).
bool check_deliver(const uint8_t *pdu, int32_t len, char *why, size_t cap);
