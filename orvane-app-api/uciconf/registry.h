// The part of the router's UCI configuration that the app may read and
// change: one static table of configs, section keys and option rules, and
// the lookups the manager runs on every request. Anything the table does not
// hold cannot be reached through the app API.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class LazyRE2;
}

namespace orvapi::uciconf {

// Value kinds; any other value is checked as kindString.
enum valKind : int {
  kindString = 0,
  kindEnum,
  kindBool,
  kindUint,
  kindIPv4,
  kindNetmask,
  kindAddrList,
  kindLeaseTime,
  kindNameList,
  kindPortList,
};

struct optionSpec {
  valKind Kind = kindString;
  std::vector<std::string> Allowed;  // enum values, compared exactly
  uint64_t Min = 0;
  uint64_t Max = 0;
  int MaxLen = 0;                       // bytes; 0 = no limit
  const re2::LazyRE2* Pattern = nullptr;  // owned by the pattern set, never freed
  bool Sensitive = false;               // masked when read, never echoed
  bool Required = false;                // must be given when a section is added
};

using OptionMap = std::map<std::string, optionSpec>;

struct sectionSpec {
  std::string Type;
  OptionMap Options;
  bool Deletable = false;
};

// Section key ("lan", or "@" and a type) to its rule.
using SectionMap = std::map<std::string, sectionSpec>;

struct configEntry {
  std::string Name;
  SectionMap Sections;
};

// The fixed patterns of the table, each compiled on its first match: the
// app API starts once per call, so a call pays only for the patterns its
// values meet (a hostname write compiles one, not ten).
struct Patterns {
  const re2::LazyRE2& hostnameRe;
  const re2::LazyRE2& macRe;
  const re2::LazyRE2& ssidRe;
  const re2::LazyRE2& wpaKeyRe;
  const re2::LazyRE2& countryRe;
  const re2::LazyRE2& channelRe;
  const re2::LazyRE2& identRe;
  const re2::LazyRE2& addrRe;
  const re2::LazyRE2& leaseTimeRe;
  const re2::LazyRE2& ipTextRe;
};
const Patterns& patterns();

// Whole-text match of one of the patterns above.
bool matches(const re2::LazyRE2& re, std::string_view text);

// The seven configs in their fixed order; built on first use, read-only
// afterwards (the command is single-threaded; the build itself is a
// thread-safe static initialisation).
const std::vector<configEntry>& registry();

// The config's sections, or nullptr.
const SectionMap* lookupConfig(std::string_view name);
// The entry for a section name or @type[N] reference; `sectionType` is the
// section's real type, or empty when unknown.
const sectionSpec* lookupSection(const SectionMap& sections, std::string_view section,
                                 std::string_view sectionType);
const optionSpec* lookupOption(const SectionMap& sections, std::string_view section,
                               std::string_view option);
const sectionSpec* lookupSectionByType(const SectionMap& sections, std::string_view sectionType);

}  // namespace orvapi::uciconf
