/*
 * Runs parseFlags over a table of argument lists and checks three results for each row: the
 * returned Parse value, the version flag and the error text. Each row starts from a fresh Flags
 * and an empty error string, so no row depends on the one before it.
 */
#include "cli/flags.h"

#include <gtest/gtest.h>

namespace orvd::cli {
namespace {

TEST(ParseFlags, Cases) {
  struct Case {
    std::vector<std::string> args;
    Parse want;
    // Compared on Error rows too: a flag read before the failing argument stays set, so "-version"
    // followed by "-x" gives Error with version true.
    bool version;
    const char* err;
  } cases[] = {
      {{}, Parse::Run, false, ""},
      {{"-version"}, Parse::Run, true, ""},
      {{"--version"}, Parse::Run, true, ""},
      {{"-version=false"}, Parse::Run, false, ""},
      {{"-version=T"}, Parse::Run, true, ""},
      {{"-version=maybe"}, Parse::Error, false, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"-h"}, Parse::Help, false, ""},
      {{"--help"}, Parse::Help, false, ""},
      {{"-x"}, Parse::Error, false, "flag provided but not defined: -x"},
      {{"-version", "-x"}, Parse::Error, true, "flag provided but not defined: -x"},
      {{"---version"}, Parse::Error, false, "bad flag syntax: ---version"},
      {{"run", "-x"}, Parse::Error, false, "unexpected argument 'run'"},
      {{"-version", "-", "-x"}, Parse::Error, true, "unexpected argument '-'"},
      {{"--", "-x"}, Parse::Error, false, "unexpected argument '-x'"},
      {{"-version", "--"}, Parse::Run, true, ""},
  };
  for (const Case& c : cases) {
    Flags f;
    std::string err;
    EXPECT_EQ(parseFlags(c.args, f, &err), c.want) << ::testing::PrintToString(c.args);
    EXPECT_EQ(f.version, c.version) << ::testing::PrintToString(c.args);
    EXPECT_EQ(err, c.err) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace orvd::cli
