/*
 * Pins the exact results of the text helpers, mostly with tables of input and expected output that
 * one loop runs through. A mismatch prints the input, so the failing row can be found without a
 * debugger. The rows concentrate on the borders: empty input, unmatched quotes, broken UTF-8 and
 * numbers at the edge of their range. The uci tests also show how two helpers join, with the raw
 * value of a parsed line going on to the list splitter.
 */
#include "orv/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>

namespace {

using namespace orv::text;

TEST(Text, Trim) {
  EXPECT_EQ(trimASCII(" \t\n\v\f\rx y\r\n"), "x y");
  // The ASCII trimmer leaves a no-break space alone; trimSpace below removes it.
  EXPECT_EQ(trimASCII("\u00a0x\u00a0"), "\u00a0x\u00a0");
  EXPECT_EQ(trimASCII("   "), "");
  // trimSpace has to decode UTF-8 and not compare single bytes: U+00A0 is the pair c2 a0, so a
  // lone a0 or c2 at the edge stays.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  x  ", "x"},
      {"\u00a0\u3000x y\u2028\u0085", "x y"},
      {"\u2000\u200a\u202f\u205f\u1680x", "x"},
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not white space
      {"\xa0x\xa0", "\xa0x\xa0"},          // invalid bytes are not white space
      {"\xc2 x", "\xc2 x"},
      {" \u3000 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

// Outer white space goes first, then one pair of equal quotes. A lone quote is both first and last
// character but no pair, so it stays, and ''a'' loses only its outer layer. Shell-style escapes
// inside the quotes are left as they are.
TEST(Text, Unquote) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"'a b'", "a b"},   {"\"a\"", "a"},     {"  'x'  ", "x"},  {"''", ""},
      {"'", "'"},         {"\"", "\""},       {"'a\"", "'a\""},  {"\"a'", "\"a'"},
      {"'a", "'a"},       {"a'", "a'"},       {"''a''", "'a'"},  {"plain", "plain"},
      {" 8899 ", "8899"}, {"'it'\\''s'", "it'\\''s"},
  };
  for (const auto& c : cases) EXPECT_EQ(unquote(c.in), c.want) << c.in;
}

TEST(Text, SplitAndParseInt) {
  EXPECT_EQ(split("", '.'), (std::vector<std::string_view>{""}));
  // Three separators give four fields; empty ones are kept, also at the end.
  EXPECT_EQ(split("a..b.", '.'), (std::vector<std::string_view>{"a", "", "b", ""}));
  // The whole input must be a decimal number, so a unit, a leading space or a hex prefix gives no
  // value. Both ends of the int64_t range parse, and one step beyond either gives nullopt instead
  // of wrapping.
  struct Case {
    const char* in;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12s", std::nullopt},
      {" 1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseInt(c.in), c.want) << c.in;
}

TEST(Text, UciShow) {
  auto lines = parseUciShow(
      "orvane-daemon.main=orvane-daemon\n"
      "  orvane-daemon.main.port='8899'  \r\n"
      "no equals sign here\n"
      "=value without key\n"
      "\n"
      "orvane-daemon.@x[0].note='it'\\''s = fine'\n"
      "orvane-daemon.main.list='a' 'b c'\n");
  // Of seven input lines, the one without an equals sign, the one with an empty key and the blank
  // one are dropped. ASSERT stops here on a wrong count, before the indexing below.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].key, "orvane-daemon.main");
  EXPECT_EQ(lines[0].value, "orvane-daemon");
  EXPECT_EQ(lines[1].parts, (std::vector<std::string>{"orvane-daemon", "main", "port"}));
  EXPECT_EQ(lines[1].value, "8899");
  EXPECT_EQ(lines[1].rawValue, "'8899'");
  EXPECT_EQ(lines[2].parts, (std::vector<std::string>{"orvane-daemon", "@x[0]", "note"}));
  // The line is split at its first equals sign, so the later one stays in the value.
  EXPECT_EQ(lines[2].rawValue, "'it'\\''s = fine'");
  EXPECT_EQ(lines[2].value, "it'\\''s = fine");
  // The splitter needs rawValue: value has lost its outer quotes, and only with them can the '\''
  // sequence be read as one quote character.
  EXPECT_EQ(uciListItems(lines[2].rawValue), (std::vector<std::string>{"it's = fine"}));
  EXPECT_EQ(uciListItems(lines[3].rawValue), (std::vector<std::string>{"a", "b c"}));
}

// Input that is not a clean run of quoted items comes back whole as a single item, as with 'a' b
// or a missing end quote. An empty pair of quotes is one empty item, not an empty list.
TEST(Text, UciListItems) {
  struct Case {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"'a' 'b c' 'it'\\''s'", {"a", "b c", "it's"}},
      {"'one'", {"one"}},
      {"''", {""}},
      {"'a'  ''  'b'", {"a", "", "b"}},
      {"plain", {"plain"}},
      {"\"dq\"", {"dq"}},
      {"'unterminated", {"'unterminated"}},
      {"'a' b", {"'a' b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(uciListItems(c.in), c.want) << c.in;
}

}  // namespace

TEST(Text, QuoteEscapes) {
  struct {
    std::string_view in, want;
  } cases[] = {
      {"exec", R"("exec")"},
      {"a\"b\\c\t\x01", R"("a\"b\\c\t\x01")"},
      {"r\xc3\xa9seau\x7f", "\"r\xc3\xa9seau\\x7f\""},  // UTF-8 kept, DEL escaped
      {"\xff", R"("\xff")"},                                // not UTF-8
      {"\xc0\x80", R"("\xc0\x80")"},                       // overlong
      {"\xc2\x85", R"("\u0085")"},                          // C1 control
      {"\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
  };
  for (const auto& c : cases) EXPECT_EQ(orv::text::quote(c.in), c.want) << c.in;
}

TEST(Text, FindKVTakesTheFirstMatchingLineUnquoted) {
  const std::string_view text =
      "DISTRIB_ID='OpenWrt'\n  DISTRIB_DESCRIPTION=\"Sim 24.10\"  \nDISTRIB_DESCRIPTION='later'\nNOEQ\n";
  EXPECT_EQ(orv::text::findKV(text, "DISTRIB_DESCRIPTION"), "Sim 24.10");
  EXPECT_EQ(orv::text::findKV(text, "DISTRIB_ID"), "OpenWrt");
  // A missing key gives an empty string, and so does a line without an equals sign.
  EXPECT_EQ(orv::text::findKV(text, "distrib_id"), "");  // keys are case-sensitive
  EXPECT_EQ(orv::text::findKV(text, "NOEQ"), "");
  EXPECT_EQ(orv::text::findKV("", "X"), "");
}

// The table holds what std::from_chars answers (the host's C++ library runs
// it as is); the musl build runs the same table against its own parser.
TEST(Text, FromCharsParsesDoublesLikeTheStandardOne) {
  struct Case {
    std::string_view in;
    std::chars_format fmt;
    std::errc ec;
    size_t used;
    double want;  // when ec is success; NAN: any NaN
  };
  constexpr auto G = std::chars_format::general, F = std::chars_format::fixed;
  const Case cases[] = {
      {"12.5", G, std::errc(), 4, 12.5},
      {"-0.25x", G, std::errc(), 5, -0.25},
      {"1e3", G, std::errc(), 3, 1000},
      {"1e3", F, std::errc(), 1, 1},          // fixed stops before the exponent
      {"2E-2", G, std::errc(), 4, 0.02},
      {"7e", G, std::errc(), 1, 7},           // an exponent needs digits
      {"7e+", G, std::errc(), 1, 7},
      {".5", G, std::errc(), 2, 0.5},
      {"5.", G, std::errc(), 2, 5},
      {"0.1", G, std::errc(), 3, 0.1},        // correctly rounded
      {"inf", G, std::errc(), 3, INFINITY},
      {"-Infinity", G, std::errc(), 9, -INFINITY},
      {"nan", G, std::errc(), 3, NAN},
      {"nan(x1)z", G, std::errc(), 7, NAN},
      {"0x10", G, std::errc(), 1, 0},         // no hex in these formats
      {"+1", G, std::errc::invalid_argument, 0, 0},
      {" 1", G, std::errc::invalid_argument, 0, 0},
      {"", G, std::errc::invalid_argument, 0, 0},
      {"-", G, std::errc::invalid_argument, 0, 0},
      {".", G, std::errc::invalid_argument, 0, 0},
      {"1e999", G, std::errc::result_out_of_range, 5, 0},
      {"-1e-400", G, std::errc::result_out_of_range, 7, 0},  // underflows to zero
      {"5e-324", G, std::errc(), 6, 5e-324},                 // subnormal: in range
      {"2.2250738585072011e-308", G, std::errc(), 23, 2.2250738585072011e-308},
  };
  for (const auto& c : cases) {
    // No row expects -42, so finding it after a failure proves that the output was not written.
    double v = -42;
    auto r = orv::text::fromChars(c.in.data(), c.in.data() + c.in.size(), v, c.fmt);
    EXPECT_EQ(r.ec, c.ec) << c.in;
    // Invalid input consumes nothing, but a number out of range is consumed whole: 1e999 leaves
    // ptr 5 characters on.
    if (c.ec == std::errc::invalid_argument) {
      EXPECT_EQ(r.ptr, c.in.data()) << c.in;
    } else {
      EXPECT_EQ(static_cast<size_t>(r.ptr - c.in.data()), c.used) << c.in;
    }
    if (c.ec != std::errc()) {
      EXPECT_EQ(v, -42) << c.in << ": value changed on failure";
    } else if (std::isnan(c.want)) {
      // NaN is unequal even to itself, so EXPECT_EQ could not pass here.
      EXPECT_TRUE(std::isnan(v)) << c.in;
    } else {
      EXPECT_EQ(v, c.want) << c.in;
    }
  }
}

// Log lines and errors carry the same words on every C library.
TEST(Text, ErrnoTextIsWordedAlikeEverywhere) {
  // musl's own strerror words this one and the next differently from glibc.
  EXPECT_EQ(orv::text::errnoText(EADDRINUSE), "Address already in use");
  EXPECT_EQ(orv::text::errnoText(ETIMEDOUT), "Connection timed out");
  EXPECT_EQ(orv::text::errnoText(ENOENT), "No such file or directory");
  EXPECT_EQ(orv::text::errnoText(EACCES), "Permission denied");
  EXPECT_EQ(orv::text::errnoText(ECONNREFUSED), "Connection refused");
}

// The limit counts the bytes kept, and the mark comes on top, so a result can be longer than the
// limit. In "ab€" the last character fills bytes 2 to 4: a limit of 4 falls inside it and backs
// off to 2. Text no longer than the limit gets no mark.
TEST(Text, CutKeepsWholeCharacters) {
  using orv::text::cut;
  struct Case {
    std::string in;
    size_t limit;
    std::string want;
  } cases[] = {
      {"short", 5, "short"},
      {"abcdef", 3, "abc…"},
      // "é" is two bytes, "€" three: a cut inside either backs off before it.
      {"aé", 2, "a…"},
      {"ab€", 3, "ab…"},
      {"ab€", 4, "ab…"},
      {"ab€c", 5, "ab€…"},
      {"€", 0, "…"},
      // A run of continuation bytes is no UTF-8: the cut stays where it was.
      {"a\x80\x80\x80\x80\x80z", 5, "a\x80\x80\x80\x80…"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut(c.in, c.limit), c.want) << c.in;
  EXPECT_EQ(cut("abcdef", 3, "…(truncated)"), "abc…(truncated)");
}
