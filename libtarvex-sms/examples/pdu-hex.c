/*
 * pdu-hex: the smallest use of libtarvex-sms from plain C. Encodes one GSM
 * 7-bit SMS to the modem's default service centre and prints what a modem
 * in PDU mode (AT+CMGF=0) takes: the AT+CMGS length and the PDU in hex.
 *
 *   cc pdu-hex.c $(pkg-config --cflags --libs tarvex-sms) -o pdu-hex
 *   ./pdu-hex 491701234567 'Hello'
 */
#include <stdio.h>
#include <tarvex-sms.h>

int main(int argc, char **argv) {
  uint8_t pdu[256];
  int32_t len, k;
  if (argc != 3) {
    fputs("usage: pdu-hex DIGITS TEXT\n", stderr);
    return 2;
  }
  len = pdu_encode(NULL, argv[1], argv[2], pdu, (int32_t)sizeof pdu);
  if (len < 0) {
    fputs("pdu-hex: the text needs more than 160 septets\n", stderr);
    return 1;
  }
  /* AT+CMGS counts the octets after the service-centre part. */
  printf("AT+CMGS=%d\n", (int)(len - 1 - pdu[0]));
  for (k = 0; k < len; k++) printf("%02X", pdu[k]);
  putchar('\n');
  return 0;
}
