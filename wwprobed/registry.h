// Writing a modem's section.
#pragma once

#include "discover.h"
#include "identify.h"

// Writes (or refreshes) the modem-device section s of the modem in slot
// with its profile and network devices, and commits, under the
// configuration lock. Returns true when the network setup must be reloaded:
// a new section, or a changed network, AT port, state or name.
bool register_modem(const char* s, const char* slot, const char* type, const modem_candidate* c,
                    const modem_profile* p, const char* network);
