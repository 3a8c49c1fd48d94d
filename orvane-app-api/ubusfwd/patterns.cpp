/*
 * Holds the regular expressions that argument values are tested against. All are anchored at both
 * ends, so even a partial match covers the whole value, and a function-local static lets C++ build
 * a pattern once even when threads race to it.
 */
#include "ubusfwd/patterns.h"

namespace orvapi::ubusfwd::patterns {

// Compiled on first use: most calls of the command never need them.
#define ORVAPI_PATTERN(fn, text) \
  const RE2& fn() {              \
    static const RE2 re(text);   \
    return re;                   \
  }

ORVAPI_PATTERN(mac, "^[0-9a-fA-F]{2}(:[0-9a-fA-F]{2}){5}$")
ORVAPI_PATTERN(hostname, "^[A-Za-z0-9][A-Za-z0-9._-]{0,62}$")
ORVAPI_PATTERN(uint, "^[0-9]{1,20}$")
ORVAPI_PATTERN(section, "^[A-Za-z0-9_]{1,32}$")
ORVAPI_PATTERN(atCommand,
               R"re(^AT[+*]?[A-Za-z0-9_=,.:"?#$%&'()*/<>@\[\]{}~\- ]{0,240}$)re")
ORVAPI_PATTERN(devPath, "^/dev/[A-Za-z0-9._/-]{1,64}$")
ORVAPI_PATTERN(phone, R"re(^\+?[0-9]{3,20}$)re")
ORVAPI_PATTERN(indexList, "^[0-9]{1,3}( [0-9]{1,3}){0,19}$")
ORVAPI_PATTERN(initScript, "^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$")

#undef ORVAPI_PATTERN

}  // namespace orvapi::ubusfwd::patterns
