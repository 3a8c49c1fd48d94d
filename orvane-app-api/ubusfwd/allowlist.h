// The bus methods of other software on the router that the app may call:
// one static table of actions, each mapped to one object and method with
// the rules of the arguments it accepts. Nothing outside it is forwarded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orvapi::ubusfwd {

enum class Kind {
  MAC,           // six colon-separated hex pairs
  Uint,          // unsigned decimal within min..max
  Hostname,      // a host name, or empty
  ModemSection,  // a modem-device section of the tarvex config
  Enum,          // one of allowed
  Label,         // short text of letters, digits, - _ . ,
  ATCommand,     // one AT command line
  TTYPort,       // a device path the modem service reports for the modem
  Phone,         // a phone number
  Text,          // a message text
  Password,      // a password
  Digits,        // digits of a fixed length
  IndexList,     // up to twenty small indexes separated by blanks
  Params,        // a JSON object given as text, keys among sub
  ParamsList,    // a JSON array of allowed strings given as text
  InitScript,    // an init script name
};

// The rule of one argument.
struct field {
  Kind kind = Kind::Enum;
  uint64_t min = 0, max = 0;         // Uint
  std::vector<std::string> allowed;  // Enum, ParamsList
  int minLen = 0, maxLen = 0;        // Digits, Label, Text, Password; 0: the kind's default
  bool optional = false;
  std::map<std::string, field> sub;  // Params: the keys of the object
};

enum class Payload {
  Plain,          // the values as one object
  Data,           // {"data": values}
  SectionParams,  // the section at top level, the rest under "params"
  None,           // no JSON argument
};

inline constexpr const char* kSectionArg = "config_section";

struct forwardEntry {
  std::string Name;  // the app's action name
  std::string Object;
  std::string Method;
  Payload payload = Payload::Plain;
  std::string SectionKey;  // member that carries the section; empty: config_section
  std::map<std::string, field> Fields;
};

// The table, built on first use and read-only afterwards.
const std::vector<forwardEntry>& allowlist();

// The entry of that exact name, or nullptr.
const forwardEntry* findEntry(std::string_view name);

// Whether the action is forwarded.
bool Handles(std::string_view name);

}  // namespace orvapi::ubusfwd
