/*
 * Writes one fixed JSON line; a short write exits 1.
 */
#include <unistd.h>

int main(void) {
  static const char msg[] = "{\"ok\":true}\n";
  return write(1, msg, sizeof msg - 1) == (ssize_t)(sizeof msg - 1) ? 0 : 1;
}
