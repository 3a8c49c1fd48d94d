/*
 * Takes the first line that starts with "root:" and judges its second field by the first
 * character; later root lines are not looked at.
 */
#include "auth/shadow.h"

#include <orv/text.h>

namespace orvapi::auth {

bool RootPasswordSet(std::string_view text) {
  for (std::string_view line : orv::text::split(text, '\n')) {
    if (!line.starts_with("root:")) continue;
    std::string_view rest = line.substr(5);
    std::string_view field = orv::text::trimSpace(rest.substr(0, rest.find(':')));
    return !field.empty() && field[0] != '!' && field[0] != '*';
  }
  return false;
}

}  // namespace orvapi::auth
