/*
 * Runs the request line builder over a table of word lists and compares the finished lines. The
 * cases cover defaults, missing and surplus words, and values passed on unchecked.
 */
#include "request_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "" means a usage error.
std::string line_for(std::vector<const char*> words) {
  char line[WWC_LINE_CAP];
  // An empty vector may give a null data pointer; that is fine because a count of 0 is refused
  // before any word is read.
  if (build_request_line((int)words.size(), words.data(), line, sizeof line) != 0) return "";
  return line;
}

TEST(RequestLine, WordsToLines) {
  struct Case {
    std::vector<const char*> words;
    std::string line;
  } cases[] = {
      {{"add", "1-1", "usb"}, "add 1-1 usb 0"},
      {{"add", "1-1", "usb", "10"}, "add 1-1 usb 10"},
      {{"add", "1-1"}, ""},
      {{"add", "1-1", "usb", "10", "x"}, ""},
      {{"remove", "1_1"}, "remove 1_1 0"},
      {{"remove", "1_1", "3"}, "remove 1_1 3"},
      {{"remove"}, ""},
      {{"disable", "1-1"}, "disable 1-1 0"},
      {{"disable", "1-1", "2", "x"}, ""},
      {{"scan"}, "scan all 0"},
      {{"scan", "usb"}, "scan usb 0"},
      {{"scan", "usb", "5", "extra"}, "scan usb 5"},
      {{"set-log-level"}, ""},
      {{"set-log-level", "debug"}, "set-log-level debug"},
      {{"set-log-level", "debug", "x"}, ""},
      {{"status", "anything", "else"}, "status"},
      {{"reboot"}, ""},
      {{}, ""},
      // Values are the daemon's to check.
      {{"add", "1-1;reboot", "$(x)"}, "add 1-1;reboot $(x) 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(line_for(c.words), c.line) << c.line;
}

// The full line would have 610 characters: "add ", 600 for the slot and " usb 0". The cut leaves
// 507 of the slot and drops type and delay, yet the call succeeds.
TEST(RequestLine, CutAt511Characters) {
  std::string slot(600, 's');
  std::string line = line_for({"add", slot.c_str(), "usb"});
  EXPECT_EQ(line.size(), 511u);
  EXPECT_EQ(line.substr(0, 5), "add s");
}

}  // namespace
