/*
 * libtarvex-sms: SMS PDU encoding (SMS-SUBMIT, GSM 7-bit and multi-part
 * UCS-2) and decoding (SMS-DELIVER) for programs that talk to a modem in PDU
 * mode.
 *
 * Every function works on raw octets in caller-supplied buffers (not
 * hexadecimal text: convert to and from hex yourself when talking to the
 * modem), allocates nothing, keeps no state and may be called from any number
 * of threads at once. Failures are negative return values; nothing is ever
 * read or written outside the buffers and capacities passed in.
 */
#ifndef TARVEX_SMS_H
#define TARVEX_SMS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TARVEX_SMS_API __attribute__((visibility("default")))
#else
#define TARVEX_SMS_API
#endif

/* Size of one part slot of pdu_encode_ucs2_parts. */
#define TARVEX_SMS_PART_SLOT 256
/* Most parts pdu_encode_ucs2_parts writes. */
#define TARVEX_SMS_MAX_PARTS 16

/*
 * Packs count septets (low 7 bits of each byte) into octets, least
 * significant bit first. Writes exactly (7 * count + 7) / 8 octets and
 * returns that number; -1 (nothing written) when out_len is smaller, count is
 * negative or a buffer is missing.
 */
TARVEX_SMS_API int32_t EncodePDUMessage(const uint8_t *septets, int32_t count, uint8_t *out,
                         int32_t out_len);

/*
 * Unpacks septets (one per output byte) from in_len packed octets, writing at
 * most out_len of them. Leftover bits of the last octet form one more septet
 * when room remains. Returns the number of septets written.
 */
TARVEX_SMS_API int32_t DecodePDUMessage_GSM_7bit(const uint8_t *octets, int32_t in_len,
                                  uint8_t *out, int32_t out_len);

/*
 * Builds one SMS-SUBMIT PDU in the GSM 7-bit default alphabet. smsc may be
 * NULL or "" (the modem's default centre is used); phone and smsc are digits
 * without a leading '+'. text is converted byte by byte (ASCII and the
 * ISO-8859-1 characters of the alphabet; each UTF-8 sequence of two or three
 * bytes becomes '?'), at most 160 septets. Returns the PDU length in octets,
 * counting the service-centre part, or -1.
 */
TARVEX_SMS_API int32_t pdu_encode(const char *smsc, const char *phone, const char *text,
                   uint8_t *out, int32_t out_len);

/*
 * Builds the SMS-SUBMIT PDUs of a UCS-2 message from UTF-8 text: one part of
 * up to 70 code units, or parts of up to 67 units with an 8-bit concatenation
 * header (reference: low 8 bits of ref). out holds max_parts (1 to 16) slots
 * of TARVEX_SMS_PART_SLOT octets, part k at offset 256 * k; lengths[k]
 * receives the octet length of part k. Returns the number of parts, or -1
 * (malformed UTF-8, too long a text, more parts than max_parts, a number of
 * more than 214 characters, missing arguments).
 */
TARVEX_SMS_API int32_t pdu_encode_ucs2_parts(const char *phone, const char *text, uint8_t *out,
                              int32_t *lengths, int32_t max_parts, int32_t ref);

/*
 * Decodes one SMS-DELIVER PDU of len octets.
 *
 * On success returns the length of the data in text and fills:
 *   timestamp  service-centre time stamp, seconds since the epoch (taken as UTC)
 *   sender     NUL-terminated originating address (capacity sender_len)
 *   text       7-bit: the first (8 * udh_len + 6) / 7 bytes are the header's
 *              septets, then ISO-8859-9 text; UCS-2: the user data octets
 *              unchanged, header first (big-endian code units after udh_len
 *              octets); NUL-terminated when room remains (capacity text_len)
 *   dcs        data coding scheme octet
 *   ref, total, seq  concatenation reference, total parts, part number (all 0
 *              for a single message)
 *   udh_len    user data header length including its length octet, or 0
 * Returns -2 when the PDU ends before the sender address length, -3 when the
 * sender does not fit sender_len, -1 for every other malformed or truncated
 * PDU. timestamp and the integer outputs may be NULL when not wanted; a NULL
 * sender or text buffer counts as one of capacity 0.
 */
TARVEX_SMS_API int32_t pdu_decode(const uint8_t *pdu, int32_t len, int64_t *timestamp,
                   char *sender, int32_t sender_len, char *text, int32_t text_len,
                   int32_t *dcs, int32_t *ref, int32_t *total, int32_t *seq,
                   int32_t *udh_len);

/*
 * Writes codepoint as UTF-8 plus a NUL into out (at least 5 octets) and
 * returns the number of octets before the NUL: 1 to 4; -2 for a surrogate
 * (0xD800 to 0xDFFF); -1 for 0xFFFF, 0x10FFFF and above, or a missing out.
 * Values up to 0x7F, negative ones included, give their low 8 bits.
 */
TARVEX_SMS_API int32_t ucs2_to_utf8(int32_t codepoint, char *out);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_SMS_H */
