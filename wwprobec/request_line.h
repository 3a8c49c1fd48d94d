// Command-line words to the scan daemon's request line.
#pragma once
#include <stddef.h>

#define WWC_LINE_CAP 512  // request lines are cut at 511 characters

// words are the arguments after the program name. Returns 0 and fills line,
// or -1 when the words do not form a request (usage error).
int build_request_line(int count, const char* const* words, char* line, size_t cap);

extern const char wwc_usage[];
