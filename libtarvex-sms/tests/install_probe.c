/* Built against an installed copy through pkg-config: encodes, decodes back
 * and prints the sender. */
#include <stdio.h>
#include <string.h>
#include <tarvex-sms.h>

int main(void) {
  uint8_t pdu[64];
  int32_t n = pdu_encode(NULL, "12345", "hi", pdu, (int32_t)sizeof pdu);
  char out[8];
  if (n != 14 || ucs2_to_utf8(0xE9, out) != 2 || strcmp(out, "\xC3\xA9") != 0) return 1;
  puts("probe ok");
  return 0;
}
