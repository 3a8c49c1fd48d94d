/*
 * Tests the JSON writer, compactor, parser and typed record reader of orv::json. The first groups
 * pin down the exact bytes written for strings and numbers, from tables and then from sweeps that
 * compare each result with std::to_string, std::to_chars or a text built alongside. The middle
 * groups cover nesting, commas, reuse of a Writer and the strictness of compacting. The last ones
 * parse text and decode it through Record, checking which inputs leave a field alone and which
 * make the whole record fail.
 */
#include "orv/json.h"
#include "orv/text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

using orv::json::Record;
using orv::json::Value;
using orv::json::Writer;

std::string str(std::string_view s) {
  std::string out;
  orv::json::appendString(out, s);
  return out;
}

TEST(JsonString, Escaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"/", R"("/")"},
      {"x\u2028y\u2029z", R"("x\u2028y\u2029z")"},
      {"\u00e9\u20ac\U0001F600", "\"\u00e9\u20ac\U0001F600\""},
      {"\u2027\u202a", "\"\u2027\u202a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << c.in;
}

TEST(JsonString, InvalidUTF8BecomesReplacementPerByte) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\xffz", R"("a\ufffdz")"},
      {"\x80", R"("\ufffd")"},                                  // lone continuation
      {"\xc0\x80", R"("\ufffd\ufffd")"},                        // overlong NUL
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},              // overlong '/'
      {"\xf0\x80\x80\xaf", R"("\ufffd\ufffd\ufffd\ufffd")"},    // overlong, 4 bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},              // surrogate D800
      {"\xed\xbf\xbf", R"("\ufffd\ufffd\ufffd")"},              // surrogate DFFF
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},    // above U+10FFFF
      {"\xe2\x82", R"("\ufffd\ufffd")"},                        // truncated at the end
      {"\xe2\x82x", R"("\ufffd\ufffdx")"},                      // truncated mid-text
      {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
      {"\xe2\x80<", R"("\ufffd\ufffd\u003c")"},
  };
  // PrintToString shows the raw bytes as escapes, so a failure message stays readable.
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << testing::PrintToString(c.in);
}

// Numbers are written without an exponent, however large or small, with the fewest digits that
// read back to the same value. NaN and infinity, which JSON cannot express, become 0. The literal
// 9007199254740993 is 2^53 + 1, which a double cannot hold, so 9007199254740992 is what arrives.
TEST(JsonDouble, ShortestPlainDecimal) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0.1, "0.1"},
      {1e21, "1000000000000000000000"},
      {1e-7, "0.0000001"},
      {123456789.125, "123456789.125"},
      {-0.0, "-0"},
      {0.0, "0"},
      {5.0, "5"},
      {-2.5, "-2.5"},
      {1.0 / 3.0, "0.3333333333333333"},
      {9007199254740993.0, "9007199254740992"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e23, "100000000000000000000000"},
      {-1.5e-10, "-0.00000000015"},
      {100.0, "100"},
      {1234.5, "1234.5"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) {
    std::string out;
    orv::json::appendDouble(out, c.in);
    EXPECT_EQ(out, c.want);
  }
  std::string huge;
  orv::json::appendDouble(huge, std::numeric_limits<double>::max());
  // The largest double is about 1.8e308, so its plain form has 309 digits and no point.
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(huge.find_first_of(".e"), std::string::npos);
  std::string tiny;
  orv::json::appendDouble(tiny, std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  // The smallest subnormal is 5e-324 in shortest form: a long run of zeros ending in a single 5.
  EXPECT_EQ(tiny.back(), '5');
}

// The text of v with the point, sign and outer zeros removed: the
// significant digits, to compare with what std::to_chars finds shortest.
std::string significant(std::string_view text) {
  std::string d;
  for (char c : text)
    if (c >= '0' && c <= '9') d += c;
  // "0.00120" collects 000120, loses its leading zeros to give 120 and its trailing one to give
  // 12. Text with nothing but zeros returns early, since there is no digit to keep.
  size_t first = d.find_first_not_of('0');
  if (first == std::string::npos) return "0";
  d.erase(0, first);
  d.erase(d.find_last_not_of('0') + 1);
  return d;
}

TEST(JsonDouble, ShortestDigitsOverManyValues) {
  // Readings (integers over a power of ten), values at the edges of the
  // short path (2^50, 22 decimals) and arbitrary bit patterns: each must
  // read back exactly, in plain decimal, with the digits std::to_chars
  // finds shortest.
  std::vector<double> values = {0x1p50,        0x1p50 - 1,      0x1p50 - 0.5,     0x1p50 + 2,    0x1p53 - 1,
                                1e15 + 0.3,    1125899906842.5, 0.1 + 0.2,        9.999999999999998,
                                1e-22,         1.5e-22,         1e-23,            0.000001234,   5e-324,
                                2.2250738585072014e-308,        123456.7,         -11.5,         51.3,
                                46.9,          0.42,            4.35,             2.675,         1.005};
  // A fixed seed makes every run test the same values, so a failure can be repeated. It must not
  // be 0, because the xorshift steps below would then yield 0 for ever.
  uint64_t x = 0x9e3779b97f4a7c15u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int i = 0; i < 20000; ++i) {
    // The remainder runs from 0 to 2000000000, so n lies between minus and plus one billion.
    // Dividing by 10^0 to 10^11 then gives decimals of the kind a sensor reading has.
    int64_t n = static_cast<int64_t>(next() % 2000000001) - 1000000000;
    values.push_back(static_cast<double>(n) / std::pow(10.0, static_cast<double>(next() % 12)));
    // Full 53-bit mantissas at magnitudes the short path tries.
    values.push_back(std::ldexp(static_cast<double>(next() >> 11), static_cast<int>(next() % 100) - 103));
    if (i % 10 == 0) {
      double bits;
      uint64_t r = next();
      std::memcpy(&bits, &r, sizeof bits);
      // Infinity and NaN are left out because they are written as 0 and could not read back.
      if (std::isfinite(bits)) values.push_back(bits);
    }
  }
  for (double v : values) {
    for (double sv : {v, -v}) {
      std::string out;
      orv::json::appendDouble(out, sv);
      ASSERT_EQ(out.find_first_of("e+"), std::string::npos) << out;
      double back = 0;
      // Both conditions matter: the text must parse, and the parse must reach its end, or trailing
      // rubbish would go unnoticed.
      auto [end, ec] = orv::text::fromChars(out.data(), out.data() + out.size(), back);
      ASSERT_TRUE(ec == std::errc() && end == out.data() + out.size()) << out;
      // Compares bits because == treats 0 and -0 as equal.
      ASSERT_EQ(std::memcmp(&back, &sv, sizeof back), 0) << out;  // -0 stays -0
      char ref[64];
      auto r = std::to_chars(ref, ref + sizeof ref, sv, std::chars_format::scientific);
      std::string_view sci(ref, static_cast<size_t>(r.ptr - ref));
      // The exponent is cut off first, since significant() would count its digits as part of the
      // number.
      ASSERT_EQ(significant(out), significant(sci.substr(0, sci.find('e')))) << out << " " << sci;
      // A zero at the end of a fraction would be a digit too many; in a whole number such as 100
      // it is needed.
      if (out.find('.') != std::string::npos) {
        ASSERT_NE(out.back(), '0') << out;
      }
    }
  }
}

TEST(JsonWriter, IntegersAtEveryDigitCount) {
  std::vector<uint64_t> values = {0, 1, 9, 18446744073709551615u};
  // Walks the powers of ten and takes the values around each, where the digit count changes. The
  // division test stops p * 10 from wrapping: at 10^19 p becomes 0 and the loop ends. Even 10^19 +
  // 10^19 / 2 still fits in 64 bits.
  for (uint64_t p = 10; p != 0 && p <= 10000000000000000000u; p = p <= UINT64_MAX / 10 ? p * 10 : 0)
    values.insert(values.end(), {p - 1, p, p + 1, p + p / 2});
  Writer w;
  std::string want;
  w.beginArray();
  want += '[';
  for (uint64_t u : values) {
    w.value(u);
    want += std::to_string(u) + ',';
    // Larger values have no int64_t form and are written only as unsigned. INT64_MIN is added
    // after the loop, because no positive int64_t negates to it.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      auto i = static_cast<int64_t>(u);
      w.value(i).value(-i);
      want += std::to_string(i) + ',' + std::to_string(-i) + ',';
    }
  }
  w.value(std::numeric_limits<int64_t>::min());
  // Every value so far left a comma in want, so the last number can follow directly and close the
  // array.
  want += "-9223372036854775808]";
  w.endArray();
  EXPECT_EQ(w.str(), want);
}

TEST(JsonString, OneEscapeAtEveryPositionAroundTheBlocks) {
  // Texts of 0 to 40 bytes with one byte needing care at each position, so
  // that it falls in each block the plain test reads and in the tail.
  struct Bad {
    std::string in, want;
  } bads[] = {{"\"", R"(\")"},         {"\\", R"(\\)"},      {"\x1f", R"(\u001f)"}, {"<", R"(\u003c)"},
              {">", R"(\u003e)"},      {"&", R"(\u0026)"},   {"\x80", R"(\ufffd)"}, {"\xff", R"(\ufffd)"},
              {"\u00e9", "\u00e9"},    {"\n", R"(\n)"},      {std::string(1, '\0'), R"(\u0000)"}};
  // Every length from 0 to 40 is combined with every position, which moves the special byte across
  // block borders and into tails of different sizes.
  for (size_t len = 0; len <= 40; ++len) {
    std::string plain(len, 'a');
    // Fills the text with plain bytes from the edges of the unescaped ASCII range: odd positions
    // get 0x20, positions 0, 4, 8 get 0x7f and positions 2, 6, 10 get 0x7e. A block test that is
    // off by one would escape one of them.
    for (size_t i = 0; i < len; ++i) plain[i] = static_cast<char>(i % 2 ? 0x20 : 0x7e + (i % 4 == 0));  // ' ' '~' DEL
    EXPECT_EQ(str(plain), '"' + plain + '"');
    for (size_t at = 0; at < len; ++at) {
      for (const Bad& b : bads) {
        std::string in = plain.substr(0, at) + b.in + plain.substr(at + 1);
        std::string want = '"' + plain.substr(0, at) + b.want + plain.substr(at + 1) + '"';
        ASSERT_EQ(str(in), want) << len << " " << at;
        Writer w;
        // The same text goes in as key and as value, so both must escape alike.
        w.beginObject().key(in).value(in).endObject();
        ASSERT_EQ(w.str(), '{' + want + ':' + want + '}') << len << " " << at;
      }
    }
  }
}

TEST(JsonCompact, CompactsAndEscapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {" { \"a\" : [ 1 , 2.50 , -0 , 1E+3 ] ,\n\t\"b\" : { } , \"c\":[ ] } ", R"({"a":[1,2.50,-0,1E+3],"b":{},"c":[]})"},
      {R"("<b>&")", R"("\u003cb\u003e\u0026")"},
      {"\"a\u2028b\"", R"("a\u2028b")"},
      {R"(" \u0041 \/ \n \" ")", R"(" \u0041 \/ \n \" ")"},  // escapes kept as written
      {"[\"\xff\"]", R"(["\ufffd"])"},
      {"{\"k<\":\" x y \"}", R"({"k\u003c":" x y "})"},
      {"true", "true"},
      {" null ", "null"},
      {"[[[{\"a\":[false]}]]]", R"([[[{"a":[false]}]]])"},
  };
  for (const auto& c : cases) {
    // The text already in out shows that the result is appended and does not replace it.
    std::string out = "pre";
    ASSERT_TRUE(orv::json::appendCompact(out, c.in)) << c.in;
    EXPECT_EQ(out, "pre" + c.want);
  }
}

// Covers what a lax parser might let through: trailing commas, leading zeros, a bare point or
// sign, raw line breaks in strings, mismatched brackets and a second value after the first.
TEST(JsonCompact, RejectsInvalid) {
  const char* bad[] = {"",        " ",        "{",          "[1,]",       "{\"a\":1,}", "{\"a\" 1}",
                       "{1:2}",   "01",       "1.",         ".5",         "-",          "1e",
                       "+1",      "tru",      "nulls",      "1 2",        "[1] x",      "\"a",
                       "\"\\x\"", "\"\\u12\"", "\"a\nb\"",  "[1}",        "{]",         "'a'",
                       "NaN"};
  std::string deep = std::string(20000, '[') + std::string(20000, ']');
  std::string sink;
  EXPECT_FALSE(orv::json::appendCompact(sink, deep));  // nesting beyond 10000 levels
  for (const char* b : bad) {
    std::string out = "keep";
    EXPECT_FALSE(orv::json::appendCompact(out, b)) << b;
    // A failed call must leave out as it was, without a partly copied value.
    EXPECT_EQ(out, "keep");
  }
}

// One chain goes through every kind of value. Empty containers inside a list are the delicate
// part: the comma after them must depend on the outer level and not on the empty inner one.
TEST(JsonWriter, NestedCommas) {
  Writer w;
  w.beginObject()
      .key("ok").value(true)
      .key("n").value(-3)
      .key("u").value(uint64_t{18446744073709551615u})
      .key("min").value(std::numeric_limits<int64_t>::min())
      .key("d").value(0.5)
      .key("list").beginArray().value("a").beginObject().endObject().beginArray().endArray().null().endArray()
      .key("empty").beginObject().endObject()
      .key("inner").beginObject().key("x").value(std::vector<std::string>{"p", "q"}).key("y").raw(" [ 1 ] ").endObject()
      .key("<k>").value(std::string("v&"))
      .endObject();
  EXPECT_TRUE(w.ok());
  EXPECT_EQ(w.str(),
            R"({"ok":true,"n":-3,"u":18446744073709551615,"min":-9223372036854775808,"d":0.5,)"
            R"("list":["a",{},[],null],"empty":{},"inner":{"x":["p","q"],"y":[1]},"\u003ck\u003e":"v\u0026"})");
}

TEST(JsonWriter, ConstantKeysMatchTextKeys) {
  // Being constexpr, this fails to compile if a key of 29 bytes cannot be built as a constant.
  constexpr orv::json::Key longest("abcdefghijklmnopqrstuvwxyz_01");  // 29 bytes
  Writer a, b;
  a.beginObject().key(orv::json::Key("v")).value(1).key(longest).beginArray().endArray()
      .key(orv::json::Key("x-y z")).beginObject().key(orv::json::Key("in")).null().endObject().endObject();
  b.beginObject().key("v").value(1).key("abcdefghijklmnopqrstuvwxyz_01").beginArray().endArray()
      .key(std::string("x-y z")).beginObject().key(std::string_view("in")).null().endObject().endObject();
  EXPECT_EQ(a.str(), R"({"v":1,"abcdefghijklmnopqrstuvwxyz_01":[],"x-y z":{"in":null}})");
  // Prepared keys and text keys must give identical bytes, including the commas and colons around
  // them.
  EXPECT_EQ(a.str(), b.str());
}

TEST(JsonWriter, GrowsAndReadsMidWay) {
  // Output well past the first allocation, read with str() and size() while
  // it is written, then taken and the writer used again.
  Writer w;
  std::string want = "[";
  w.beginArray();
  for (int i = 0; i < 5000; ++i) {
    w.value(i).value("s").value(0.5);
    want += std::to_string(i) + ",\"s\",0.5,";
    if (i % 1000 == 0) {
      // want ends in a comma that the writer adds only when the next value comes, so the last
      // character is left out. The array is still open, and str() must show it without a closing
      // bracket.
      ASSERT_EQ(w.str(), want.substr(0, want.size() - 1));
      ASSERT_EQ(w.size(), want.size() - 1);
    }
  }
  w.endArray();
  // The same comma gives way to the bracket.
  want.back() = ']';
  EXPECT_EQ(w.take(), want);
  w.reserve(100);
  // After take() the writer must be empty again, and reserving room must not count as content. The
  // object that follows shows that no comma or nesting is carried over.
  EXPECT_EQ(w.size(), 0u);
  w.beginObject().key("a").value(true).endObject();
  EXPECT_EQ(w.str(), R"({"a":true})");
}

TEST(JsonWriter, TopLevelArrayAndBadRaw) {
  Writer w;
  // Invalid raw text is replaced by null, so the document stays well formed. The error is
  // remembered: ok() is still false after the valid value that follows.
  w.beginArray().value(1).raw("{bad").value(false).endArray();
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.take(), "[1,null,false]");
}

TEST(JsonParse, OneValueOnly) {
  EXPECT_TRUE(orv::json::parse(" {\"a\":1} \n"));
  EXPECT_FALSE(orv::json::parse("{\"a\":1} x"));
  EXPECT_FALSE(orv::json::parse("{\"a\":"));
  EXPECT_FALSE(orv::json::parse(""));
  // A raw NUL ends nothing: the text after it is still trailing data.
  EXPECT_FALSE(orv::json::parse(std::string_view("{\"a\":1}\0x", 9)));
  // The length is passed explicitly because a plain literal would end at the NUL. Inside a string
  // a raw NUL is an error.
  EXPECT_FALSE(orv::json::parse(std::string_view("\"a\0b\"", 5)));
  // Bytes that are not UTF-8 read as U+FFFD, one for each byte.
  auto v = orv::json::parse("{\"ssid\":\"a\xff\xc0\x80" "b\"}");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["ssid"], "a\ufffd\ufffd\ufffdb");
  EXPECT_FALSE(orv::json::parse("{\"a\":1}\xff"));
  // The sequence is cut off by the closing quote, which must still end the string and not be
  // swallowed as its third byte.
  auto lead = orv::json::parse("\"\xe2\x82\"");
  ASSERT_TRUE(lead);
  EXPECT_EQ(*lead, "\ufffd\ufffd");
}

// Has fields of the types that the tests read through Record::get, with known starting values so
// that an untouched field can be told apart.
struct Rec {
  std::string name;
  bool on = false;
  int64_t big = 0;
  int small = 0;
  uint64_t count = 0;
  double ratio = 0;
  std::vector<std::string> tags;
  Value extra;
};

// Returns false both for text that does not parse and for a value of the wrong type. The get calls
// can be chained because a failure is kept in rec and asked for once at the end. Fields may
// already be changed when it returns false.
bool decode(const char* text, Rec& r) {
  auto v = orv::json::parse(text);
  if (!v) return false;
  Record rec(*v);
  rec.get("name", r.name).get("on", r.on).get("big", r.big).get("small", r.small)
      .get("count", r.count).get("ratio", r.ratio).get("tags", r.tags).get("extra", r.extra);
  return rec.ok();
}

TEST(JsonRecord, LenientDecode) {
  Rec r;
  // The value of big is -(2^53 + 1) and count is the largest uint64_t; neither survives a detour
  // through double. An integer is accepted for ratio, and unknown members are ignored.
  ASSERT_TRUE(decode(R"({"name":"x","on":true,"big":-9007199254740993,"small":7,"count":18446744073709551615,
                        "ratio":3,"tags":["a","b"],"extra":{"k":[1]},"unknown":{"deep":[1,2]}})", r));
  EXPECT_EQ(r.name, "x");
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.big, -9007199254740993);
  EXPECT_EQ(r.small, 7);
  EXPECT_EQ(r.count, 18446744073709551615u);
  EXPECT_EQ(r.ratio, 3.0);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r.extra.dump(), R"({"k":[1]})");

  Rec keep;
  keep.name = "old";
  keep.small = 5;
  ASSERT_TRUE(decode(R"({"name":null,"ratio":0.25})", keep));
  EXPECT_EQ(keep.name, "old");  // null and missing leave the field
  EXPECT_EQ(keep.small, 5);
  EXPECT_EQ(keep.ratio, 0.25);
}

TEST(JsonRecord, WrongTypesFail) {
  // Integer fields refuse 1.0 and 1e2 although their values are whole, because they are written as
  // fractions or with an exponent. The range cases lie one past INT64_MAX and one past either end
  // of a 32-bit int. A single wrong element fails the whole list, and a top-level value that is
  // not an object fails too, null included.
  const char* bad[] = {
      R"({"name":1})",          R"({"on":"true"})",        R"({"big":1.0})",
      R"({"big":1e2})",         R"({"big":1.5})",          R"({"big":"1"})",
      R"({"big":9223372036854775808})", R"({"small":2147483648})", R"({"small":-2147483649})",
      R"({"count":-1})",        R"({"count":2.0})",        R"({"ratio":"0.5"})",
      R"({"tags":"a"})",        R"({"tags":["a",1]})",     R"({"name":"ok","on":1})",
      R"([1])",                 R"("s")",                  R"(null)",
  };
  for (const char* b : bad) {
    Rec r;
    EXPECT_FALSE(decode(b, r)) << b;
  }
}

TEST(JsonRecord, NullAndMembers) {
  Value null;
  EXPECT_FALSE(Record(null).ok());
  // The second argument makes null acceptable. Reading from such a record then behaves as if every
  // member were missing: s keeps its value and the record stays ok.
  Record opt(null, true);
  EXPECT_TRUE(opt.ok());
  EXPECT_TRUE(opt.isNull());
  std::string s = "z";
  opt.get("a", s);
  EXPECT_TRUE(opt.ok());
  EXPECT_EQ(s, "z");

  auto v = orv::json::parse(R"({"sub":{"a":1},"nil":null})");
  Record r(*v);
  ASSERT_NE(r.member("sub"), nullptr);
  // A null member looks the same as an absent one, so callers need just one check.
  EXPECT_EQ(r.member("nil"), nullptr);
  EXPECT_EQ(r.member("none"), nullptr);
  // Lets a caller mark the record as bad after a check of its own, with the same effect on ok() as
  // a wrong type.
  r.fail();
  EXPECT_FALSE(r.ok());
}

}  // namespace
