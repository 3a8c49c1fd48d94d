#include "cli/flags.h"

#include <string_view>

namespace orvd::cli {

namespace {

// The boolean spellings accepted after "-version=": 1 true, 0 false, -1 bad.
int parseBool(std::string_view v) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return 1;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return 0;
  return -1;
}

}  // namespace

Parse parseFlags(const std::vector<std::string>& args, Flags& flags, std::string* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string_view a = arg;
    // The daemon takes no operands: one, also after "--", is a mistake
    // rather than something to ignore.
    if (a == "--" && i + 1 == args.size()) break;
    const std::string& operand = a == "--" ? args[i + 1] : arg;
    if (a == "--" || a.size() < 2 || a[0] != '-') {
      *err = "unexpected argument '" + operand + "'";
      return Parse::Error;
    }
    std::string_view name = a.substr(a[1] == '-' ? 2 : 1);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      *err = "bad flag syntax: " + arg;
      return Parse::Error;
    }
    std::string_view value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") return Parse::Help;
    if (name != "version") {
      *err = "flag provided but not defined: -" + std::string(name);
      return Parse::Error;
    }
    int b = hasValue ? parseBool(value) : 1;
    if (b < 0) {
      *err = "invalid boolean value \"" + std::string(value) + "\" for -version: parse error";
      return Parse::Error;
    }
    flags.version = b == 1;
  }
  return Parse::Run;
}

}  // namespace orvd::cli
