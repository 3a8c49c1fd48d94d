// An ordered list of distinct, owned, non-empty strings. Storage starts at
// 8 entries on the first append and doubles when full. Not thread-safe: the
// owner serialises access (the in-flight set lives under the queue lock).
#pragma once
#include <stddef.h>

struct string_set {
  char** items;
  size_t count;
  size_t capacity;
};

void string_set_init(string_set* set);
// Frees every entry and the storage; the set is empty and reusable after.
void string_set_free(string_set* set);
// Appends a copy of s unless it is empty or already present. Returns 1 when
// added, 0 when ignored, -1 when memory ran out (nothing added).
int string_set_add(string_set* set, const char* s);
bool string_set_contains(const string_set* set, const char* s);
// Removes and frees s, keeping the order of the rest. Returns true if found.
bool string_set_remove(string_set* set, const char* s);
// Removes (and frees) the entries from index `keep` on.
void string_set_truncate(string_set* set, size_t keep);
// Joins the entries with sep into dst of capacity cap (cut at cap - 1).
void string_set_join(const string_set* set, const char* sep, char* dst, size_t cap);
