/*
 * Keeps owned string copies in a growing pointer array, in the order they were added. A set must
 * be initialised before other calls, and lookups compare entries one by one.
 */
#include "string_set.h"

#include <stdlib.h>
#include <string.h>

void string_set_init(string_set* set) {
  set->items = nullptr;
  set->count = 0;
  set->capacity = 0;
}

void string_set_free(string_set* set) {
  for (size_t i = 0; i < set->count; i++) free(set->items[i]);
  free(set->items);
  string_set_init(set);
}

bool string_set_contains(const string_set* set, const char* s) {
  for (size_t i = 0; i < set->count; i++)
    if (strcmp(set->items[i], s) == 0) return true;
  return false;
}

int string_set_add(string_set* set, const char* s) {
  if (!s || !*s || string_set_contains(set, s)) return 0;
  if (set->count == set->capacity) {
    size_t cap = set->capacity ? set->capacity * 2 : 8;
    // Kept in a separate pointer because a failed realloc leaves the old array allocated and still
    // in use.
    char** grown = (char**)realloc(set->items, cap * sizeof(char*));
    if (!grown) return -1;
    set->items = grown;
    set->capacity = cap;
  }
  char* copy = strdup(s);
  if (!copy) return -1;
  set->items[set->count++] = copy;
  return 1;
}

bool string_set_remove(string_set* set, const char* s) {
  for (size_t i = 0; i < set->count; i++) {
    if (strcmp(set->items[i], s) != 0) continue;
    free(set->items[i]);
    // Closes the gap: removing index 1 of 5 moves 3 pointers down.
    memmove(&set->items[i], &set->items[i + 1], (set->count - i - 1) * sizeof(char*));
    set->count--;
    return true;
  }
  return false;
}

// A keep at or above count changes nothing.
void string_set_truncate(string_set* set, size_t keep) {
  while (set->count > keep) free(set->items[--set->count]);
}

void string_set_join(const string_set* set, const char* sep, char* dst, size_t cap) {
  if (cap == 0) return;
  size_t used = 0;
  dst[0] = '\0';
  for (size_t i = 0; i < set->count && used < cap - 1; i++) {
    const char* parts[2] = {i ? sep : "", set->items[i]};
    for (const char* p : parts) {
      size_t n = strlen(p);
      // Keeps used at or below cap - 1. Joining "ab" and "cd" with "," into 5 bytes gives "ab,c"
      // and the NUL.
      if (n > cap - 1 - used) n = cap - 1 - used;
      memcpy(dst + used, p, n);
      used += n;
    }
  }
  dst[used] = '\0';
}
