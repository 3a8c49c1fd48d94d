// The fixed patterns of the argument rules, compiled once on first use.
#pragma once

#include <re2/re2.h>

namespace orvapi::ubusfwd::patterns {

const RE2& mac();
const RE2& hostname();
const RE2& uint();
const RE2& section();
const RE2& atCommand();
const RE2& devPath();
const RE2& phone();
const RE2& indexList();
const RE2& initScript();

}  // namespace orvapi::ubusfwd::patterns
