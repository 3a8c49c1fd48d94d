/*
 * Pins the exact bytes of encoded replies: key order, escaping, omitted fields, the final newline
 * and the fallback line. Each test builds a reply through OK or Err and passes it to encodeReply,
 * the same path dispatch results take.
 */
#include <gtest/gtest.h>

#include "entry.h"
#include "envelope/envelope.h"

namespace orvapi {
namespace {

using envelope::Value;

// detail and retry_after appear only once they are set. Keys are sorted, so retry_after lands
// after message although it is assigned first.
TEST(Envelope, FailureKeysInByteOrderWithoutEmptyExtras) {
  auto r = envelope::Err(envelope::E(envelope::kBadRequest, "missing method"));
  EXPECT_EQ(encodeReply(r),
            "{\"api\":1,\"error\":{\"code\":\"bad_request\",\"message\":\"missing method\"},"
            "\"ok\":false}\n");
  auto rl = envelope::E(envelope::kRateLimited, "too many failed attempts");
  rl.RetryAfter = 42;
  rl.Detail = "d";
  EXPECT_EQ(encodeReply(envelope::Err(rl)),
            "{\"api\":1,\"error\":{\"code\":\"rate_limited\",\"detail\":\"d\",\"message\":"
            "\"too many failed attempts\",\"retry_after\":42},\"ok\":false}\n");
  EXPECT_EQ(rl.text(), "rate_limited: too many failed attempts");
}

TEST(Envelope, SuccessCopiesDataBesideOkAndEscapesMarkup) {
  Value data = Value::object();
  data["name"] = "<a&b>";
  data["n"] = 3;
  EXPECT_EQ(encodeReply(envelope::OK(data)),
            "{\"api\":1,\"n\":3,\"name\":\"\\u003ca\\u0026b\\u003e\",\"ok\":true}\n");
  EXPECT_EQ(encodeReply(envelope::OK()), "{\"api\":1,\"ok\":true}\n");
}

// Raw JSON is embedded without being re-sorted: z stays ahead of a. Blanks between tokens go, and
// markup inside strings is still escaped.
TEST(Envelope, RawJSONKeepsItsOwnKeyOrderCompacted) {
  envelope::Reply data;
  data["snapshot"] = envelope::RawJSON{"{ \"z\": 1,\n \"a\": \"<\" }"};
  EXPECT_EQ(encodeReply(envelope::OK(std::move(data))),
            "{\"api\":1,\"ok\":true,\"snapshot\":{\"z\":1,\"a\":\"\\u003c\"}}\n");
}

TEST(Envelope, UnencodableReplyGivesFixedLine) {
  envelope::Reply data;
  // Broken raw text shows up only while encoding, so the whole reply is replaced, not just this
  // field.
  data["snapshot"] = envelope::RawJSON{"{broken"};
  std::string line = encodeReply(envelope::OK(std::move(data)));
  EXPECT_EQ(line, std::string(kMarshalFailed) + "\n");
  EXPECT_EQ(line.size(), 76u);  // the 75 fixed bytes and the newline

  Value nan = Value::object();
  // JSON has no form for NaN, so this value takes the same fallback.
  nan["x"] = std::nan("");
  EXPECT_EQ(encodeReply(envelope::OK(nan)), std::string(kMarshalFailed) + "\n");
}

}  // namespace
}  // namespace orvapi
