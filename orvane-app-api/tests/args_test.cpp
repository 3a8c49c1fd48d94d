/*
 * Pins how JSON arguments become typed values. Text goes through parseArgs, or through readArgs
 * from a file descriptor, and the accessors then read single keys of the result. Input that is not
 * one whole object becomes an empty object, and a key that is absent or of the wrong type reads as
 * zero, empty, null or the caller's default.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "args.h"
#include "testutil.h"

namespace orvapi {
namespace {

TEST(IntOf, Coercions) {
  // Fractions are cut toward zero (7.9 gives 7, -7.9 gives -7) and strings give their leading
  // number. A float beyond the range saturates, unlike the overflowing digit strings below, which
  // read as 0.
  Args a = parseArgs(R"({"i":42,"f":7.9,"nf":-7.9,"s":"12abc","sp":"  -5x","l":"abc",
                         "b":true,"n":null,"o":{},"big":1e300,"plus":"+8","e":""})");
  struct {
    const char* key;
    int64_t want;
  } cases[] = {{"i", 42},  {"f", 7},    {"nf", -7}, {"s", 12},       {"sp", -5},
               {"l", 0},   {"b", 0},    {"n", 0},   {"o", 0},        {"missing", 0},
               {"plus", 8}, {"e", 0},   {"big", INT64_MAX}};
  for (const auto& c : cases) EXPECT_EQ(intOf(a, c.key), c.want) << c.key;
  EXPECT_EQ(leadingInt("99999999999999999999"), 0);  // overflow reads as no number
  // Overflow that would wrap the accumulator round to a small number.
  EXPECT_EQ(leadingInt("18446744073709551620"), 0);
  // The magnitude is 2^64 + 1, so a wrapping 64-bit accumulator would end at -1.
  EXPECT_EQ(leadingInt("-18446744073709551617"), 0);
  EXPECT_EQ(leadingInt("9223372036854775807x"), INT64_MAX);
  EXPECT_EQ(leadingInt("9223372036854775808"), 0);
  // The negative range reaches one further, so the same digits that overflow above are valid with
  // a minus sign.
  EXPECT_EQ(leadingInt("-9223372036854775808"), INT64_MIN);
}

TEST(Args, CoercionsTreatOtherTypesAsMissing) {
  Args a = parseArgs(R"({"t":"x","num":5,"flag":false,"obj":{"k":1},"arr":[1]})");
  EXPECT_EQ(textArg(a, "t"), "x");
  EXPECT_EQ(textArg(a, "num"), "");
  EXPECT_EQ(wholeArg(a, "num"), 5);
  EXPECT_EQ(wholeArg(a, "t"), 0);  // a string is not a whole number
  EXPECT_FALSE(flagArg(a, "flag", true));
  // The value is a string, so the default comes back; the stored false above wins over the same
  // default.
  EXPECT_TRUE(flagArg(a, "t", true));
  EXPECT_NE(objectArg(a, "obj"), nullptr);
  EXPECT_EQ(objectArg(a, "arr"), nullptr);
  EXPECT_NE(valueArg(a, "arr"), nullptr);
  EXPECT_EQ(valueArg(a, "none"), nullptr);
}

TEST(Args, TextMapConvertsScalarsAndDropsTheRest) {
  Args a = parseArgs(
      R"({"args":{"s":"v","t":true,"f":false,"i":3,"w":4.0,"frac":1.5,"n":null,"o":{},"a":[],
                  "big":1e23}})");
  std::map<std::string, std::string> want{{"s", "v"}, {"t", "1"}, {"f", "0"}, {"i", "3"},
                                          {"w", "4"}, {"big", "100000000000000000000000"}};
  EXPECT_EQ(textMapArg(a, "args"), want);
  EXPECT_TRUE(textMapArg(parseArgs(R"({"args":"x"})"), "args").empty());
}

TEST(ReadArgs, AnythingButAnObjectIsAnEmptyMap) {
  for (std::string in : {"", "[1,2]", "null", "not json", "\"s\"", "{} {}", "{\"a\":"}) {
    EXPECT_EQ(parseArgs(in), Value::object()) << in;
  }
  EXPECT_EQ(parseArgs(std::string("{\"a\":1}\0junk", 12)), Value::object());
  EXPECT_EQ(parseArgs(" {\"a\":1}\n")["a"], 1);
}

TEST(ReadArgs, StopsAtOneMebibyte) {
  testutil::TempDir dir;
  // A valid object that ends exactly at the limit is read; one byte more
  // leaves it cut and so empty.
  auto objectOfSize = [](size_t n) {
    std::string s = "{\"k\":\"";
    // The frame takes 6 bytes in front and 2 behind, so the filler brings the total to exactly n;
    // n must be at least 8.
    s.append(n - s.size() - 2, 'x');
    return s + "\"}";
  };
  for (auto [size, wantKey] : {std::pair{size_t{1} << 20, true}, {(size_t{1} << 20) + 1, false}}) {
    std::string p = dir.path("in.json");
    testutil::writeText(p, objectOfSize(size));
    int fd = ::open(p.c_str(), O_RDONLY);
    Args a = readArgs(fd);
    ::close(fd);
    EXPECT_EQ(a.contains("k"), wantKey) << size;
  }
}

}  // namespace
}  // namespace orvapi
