/*
 * Checks the crontab text rules and the file access around them. Write brings the text into normal
 * form, refuses what Validate would refuse, and replaces the file through a temporary one, so a
 * failure leaves the old file in place and no temporary behind. Read returns the text unchanged.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "cronfile/cronfile.h"
#include "testutil.h"

namespace orvapi::cronfile {
namespace {

// Blank space goes at both ends of the whole text, and the result ends in one newline unless it is
// empty. Empty lines between entries stay.
TEST(Cronfile, Normalize) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \n\t\r\n\v\f", ""},
      {"\xC2\xA0\xE3\x80\x80", ""},  // Unicode white space
      {"0 * * * * a\r\n5 * * * * b\r\n", "0 * * * * a\n5 * * * * b\n"},
      {"\n\n  0 * * * * a\n\n\n1 * * * * b  \n\n", "0 * * * * a\n\n\n1 * * * * b\n"},
      {"a\rb", "a\rb\n"},  // a lone CR stays (and is refused by Validate)
  };
  for (const auto& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

TEST(Cronfile, ValidateMessages) {
  auto lines = [](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += "* * * * * x\n";
    return s;
  };
  // Several rows break two rules at once and so fix the order of the checks. 65537 bytes on one
  // line report the total size, while 65536 report the line length; a control character is
  // reported before a line that is too long.
  struct Case {
    std::string text;
    const char* message;  // nullptr: passes
  } cases[] = {
      {"", nullptr},
      {lines(999), nullptr},
      {lines(1000), "too many crontab lines"},
      {std::string(65536, 'a'), "crontab line too long"},
      {std::string(65537, 'a'), "crontab too large"},
      {std::string(4096, 'a') + "\n", nullptr},
      {std::string(4097, 'a') + "\n", "crontab line too long"},
      {"\x1B[1m" + std::string(4097, 'a') + "\n", "control character in crontab"},
      {"0 * * * *\tcmd\n", nullptr},
      {"0 * * * * a\vb\n", "control character in crontab"},
      {std::string("0 * * * * a\0b\n", 14), "control character in crontab"},
      {"a\rb\n", "control character in crontab"},
      {"a\x7F\n", "control character in crontab"},
      {"echo \xC2\x85 \xFF\xFE caf\xC3\xA9\n", nullptr},  // C1, invalid UTF-8, é pass
  };
  for (const auto& c : cases) {
    auto e = Validate(c.text);
    if (!c.message) {
      EXPECT_EQ(e, std::nullopt) << c.text.substr(0, 40);
      continue;
    }
    ASSERT_TRUE(e) << c.message;
    EXPECT_EQ(e->Code, "bad_request");
    EXPECT_EQ(e->Message, c.message);
    EXPECT_EQ(e->Detail, "");
  }
}

TEST(Cronfile, ReadMissingAndPresent) {
  testutil::TempDir tmp;
  // A missing file is a normal result with empty text and Exists false. A path that exists but
  // cannot be read, such as the directory below, is an error.
  auto missing = Read(tmp.path("crontabs/root"));
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(missing.value.Path, tmp.path("crontabs/root"));
  EXPECT_EQ(missing.value.Text, "");
  EXPECT_FALSE(missing.value.Exists);
  testutil::writeText(tmp.path("crontabs/root"), "0 1 * * * x\r\n");
  auto present = Read(tmp.path("crontabs/root"));
  ASSERT_TRUE(present.ok());
  EXPECT_EQ(present.value.Text, "0 1 * * * x\r\n");  // unchanged
  EXPECT_TRUE(present.value.Exists);
  auto dir = Read(tmp.path("crontabs"));
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.err->Code, "data_unavailable");
  EXPECT_EQ(dir.err->Message, "cannot read crontab");
  EXPECT_NE(dir.err->Detail, "");
}

// Counts files and directories alike, so a leftover temporary raises the number.
size_t entries(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) n++;
  return n;
}

TEST(Cronfile, WriteReplacesAtomically) {
  testutil::TempDir tmp;
  const std::string path = tmp.path("etc/crontabs/root");
  auto w = Write(path, "\r\n0 3 * * * /sbin/reboot\r\n\r\n\r\n*/5 * * * * echo hi\r\n  ");
  ASSERT_TRUE(w.ok()) << w.err->Message;
  const std::string want = "0 3 * * * /sbin/reboot\n\n\n*/5 * * * * echo hi\n";
  EXPECT_EQ(testutil::readText(path), want);
  // The size is that of the normalized text, not of the longer input with its carriage returns.
  EXPECT_EQ(w.value.Bytes, static_cast<int64_t>(want.size()));
  EXPECT_EQ(w.value.Lines, 2);  // blank lines kept, not counted
  EXPECT_EQ(testutil::modeOf(path), 0600u);
  EXPECT_EQ(testutil::modeOf(tmp.path("etc/crontabs")) & 0777, 0755u & ~[] {
    // The mask can only be read by setting it, so it is set to 0 and put back at once. The new
    // directory has mode 0755 less the bits of that mask.
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }());
  EXPECT_EQ(entries(tmp.path("etc/crontabs")), 1u);  // no root.tmp-* left

  // Refused content leaves the old file as it was.
  auto bad = Write(path, "0 * * * * a\x01\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.err->Message, "control character in crontab");
  EXPECT_EQ(testutil::readText(path), want);

  // Blank content is accepted and empties the file; it does not delete it.
  auto empty = Write(path, " \n ");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value.Bytes, 0);
  EXPECT_EQ(empty.value.Lines, 0);
  EXPECT_EQ(testutil::readText(path), "");
}

TEST(Cronfile, WriteFailures) {
  testutil::TempDir tmp;
  // A plain file stands where a parent directory is needed, so creating the directory fails for
  // root too.
  testutil::writeText(tmp.path("file"), "x");
  auto noDir = Write(tmp.path("file/crontabs/root"), "x\n");
  ASSERT_FALSE(noDir.ok());
  EXPECT_EQ(noDir.err->Code, "action_failed");
  EXPECT_EQ(noDir.err->Message, "cannot create crontab dir");

  // The target is a directory: the rename fails, the temporary goes.
  std::filesystem::create_directories(tmp.path("crontabs/root/x"));
  auto noRename = Write(tmp.path("crontabs/root"), "x\n");
  ASSERT_FALSE(noRename.ok());
  EXPECT_EQ(noRename.err->Message, "cannot replace crontab");
  // The one entry is the directory that blocked the rename.
  EXPECT_EQ(entries(tmp.path("crontabs")), 1u);
}

}  // namespace
}  // namespace orvapi::cronfile
