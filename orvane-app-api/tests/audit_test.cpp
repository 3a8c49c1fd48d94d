/*
 * Checks the audit line formatter, its quoting, and that setSink redirects what Logf writes.
 */
#include <gtest/gtest.h>

#include "audit/audit.h"

namespace orvapi::audit {
namespace {

TEST(Audit, FormatVerbs) {
  EXPECT_EQ(format("login ok device=%s name=%q", {"ab12", "My \"Phone\"\n"}),
            "login ok device=ab12 name=\"My \\\"Phone\\\"\\n\"");
  EXPECT_EQ(format("retry_after=%d counter=%v", {300, 7}), "retry_after=300 counter=7");
  EXPECT_EQ(format("%v: %v", {"login config session unavailable", "exit status 6"}),
            "login config session unavailable: exit status 6");
  // A verb without an argument leaves a marker in the line.
  EXPECT_EQ(format("100%% %s", {}), "100% %!s(MISSING)");
}

TEST(Audit, QuoteEscapes) {
  EXPECT_EQ(quote("r\xc3\xa9seau\t\x01\x7f\\"), "\"r\xc3\xa9seau\\t\\x01\\x7f\\\\\"");
  EXPECT_EQ(quote("\xff"), "\"\\xff\"");
  // A valid UTF-8 control character is escaped by code point, a stray byte such as 0xff by its
  // value.
  EXPECT_EQ(quote("\xc2\x85"), "\"\\u0085\"");
}

TEST(Audit, SinkIsReplaceable) {
  std::vector<std::string> got;
  setSink([&](const std::string& l) { got.push_back(l); });
  Logf("logout device=%s", "00ff");
  // The sink refers to the local vector, so it must go before the test returns.
  setSink(nullptr);
  EXPECT_EQ(got, std::vector<std::string>{"logout device=00ff"});
  Logf("audit test line %d", 1);  // the syslog sink never fails, logger or not
}

}  // namespace
}  // namespace orvapi::audit
