// The command line: one boolean option, "version".
#pragma once

#include <string>
#include <vector>

namespace orvd::cli {

struct Flags {
  bool version = false;
};

// The usage text printed for -h and with every usage error.
inline constexpr const char* usage = "Usage of orvane-daemon:\n  -version\n    \tprint version and exit\n";

enum class Parse { Run, Help, Error };

// Parses the arguments after the program name. Options are "-name",
// "--name" or "-name=value"; an argument that is not an option (also after
// "--") is an error. On Error, *err holds the error line.
Parse parseFlags(const std::vector<std::string>& args, Flags& flags, std::string* err);

}  // namespace orvd::cli
