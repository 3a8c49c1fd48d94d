#include "orv/json.h"

#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(str(c.in), c.want) << testing::PrintToString(c.in);
}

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
  EXPECT_EQ(huge.size(), 309u);
  EXPECT_EQ(huge.find_first_of(".e"), std::string::npos);
  std::string tiny;
  orv::json::appendDouble(tiny, std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  EXPECT_EQ(tiny.back(), '5');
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
    std::string out = "pre";
    ASSERT_TRUE(orv::json::appendCompact(out, c.in)) << c.in;
    EXPECT_EQ(out, "pre" + c.want);
  }
}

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
    EXPECT_EQ(out, "keep");
  }
}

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

TEST(JsonWriter, TopLevelArrayAndBadRaw) {
  Writer w;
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
  EXPECT_FALSE(orv::json::parse(std::string_view("\"a\0b\"", 5)));
  // Bytes that are not UTF-8 read as U+FFFD, one for each byte.
  auto v = orv::json::parse("{\"ssid\":\"a\xff\xc0\x80" "b\"}");
  ASSERT_TRUE(v);
  EXPECT_EQ((*v)["ssid"], "a\ufffd\ufffd\ufffdb");
  EXPECT_FALSE(orv::json::parse("{\"a\":1}\xff"));
  auto lead = orv::json::parse("\"\xe2\x82\"");
  ASSERT_TRUE(lead);
  EXPECT_EQ(*lead, "\ufffd\ufffd");
}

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
  EXPECT_EQ(r.member("nil"), nullptr);
  EXPECT_EQ(r.member("none"), nullptr);
  r.fail();
  EXPECT_FALSE(r.ok());
}

}  // namespace
