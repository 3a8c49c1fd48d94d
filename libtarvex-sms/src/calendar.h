// UTC calendar arithmetic without the C library's time functions, so that
// decoding needs no shared state (glibc's timegm keeps a static offset).
#pragma once

#include <stdint.h>

namespace tsms {

// Seconds since the epoch of the given UTC date and time. Fields out of
// range carry over the way timegm normalises them (month 0 is December of the
// year before, day 0 the last day of the month before, and so on).
int64_t utc_seconds(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                    int64_t second);

}  // namespace tsms
