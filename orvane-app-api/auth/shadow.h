#pragma once

#include <string_view>

namespace orvapi::auth {

// Whether the root line of a shadow file holds a usable password: present,
// not empty, and not starting with "!" or "*".
bool RootPasswordSet(std::string_view shadowText);

}  // namespace orvapi::auth
