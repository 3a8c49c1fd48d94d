// Service descriptor files: what a probe is, decoding a descriptor's JSON and
// the rules a valid descriptor follows. Pure functions of their input.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace orvd::collect {

struct probeSpec {
  std::string type;     // "exec", "pidof" or "procd"
  std::string name;     // procd: init script and service name
  std::string pattern;  // pidof: process name
  std::string path;     // exec: absolute program path
  std::vector<std::string> args;
  std::string regex;    // exec extras: value pattern
  int64_t cache = 0;    // exec extras: seconds a result is reused, 0 = 300
  // `regex` compiled once, when the descriptor file is loaded.
  std::shared_ptr<const re2::RE2> re;
};

struct svcDesc {
  std::string id;
  std::string title;
  std::optional<probeSpec> running;
  std::map<std::string, probeSpec> extras;
};

// Decodes one descriptor file's JSON; nullopt when it is not a descriptor
// object (syntax error, wrong member types).
std::optional<svcDesc> decodeDescriptor(std::string_view text);

// nullopt when valid, else the first failing rule's text. validateProbe also
// compiles an exec probe's pattern into `re`.
std::optional<std::string> validateProbe(probeSpec& p);
std::optional<std::string> validateDescriptor(svcDesc& d);

// An exec probe's value pattern compiled; null when it does not compile.
std::shared_ptr<const re2::RE2> compilePattern(const std::string& pattern);

}  // namespace orvd::collect
