/*
 * Checks that Writer replaces a file as a whole and that EnsureDir prepares the directory above
 * it. Each test works in its own temporary tree, writes through Writer and then looks at the
 * target, its mode and the temporary name beside it. EnsureDir has to come first, since Write
 * fails when the directory is missing.
 */
#include "output/output.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace orvd::output {
namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Writer, ReplacesWithExactModeAndNoTemporaryLeft) {
  testing::TempTree t;
  std::string target = t.path("/run/orvane/status.json");
  std::string err;
  ASSERT_TRUE(EnsureDir(target, &err)) << err;
  ASSERT_TRUE(EnsureDir(target, &err)) << "existing directory is no error";
  struct stat st {};
  ASSERT_EQ(stat(t.path("/run/orvane").c_str(), &st), 0);
  // umask can be read just by setting it, so the lambda sets 0 and puts the old value back at
  // once. With a mask of 022 the expected mode is 0755.
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~[] { mode_t m = umask(0); umask(m); return m; }());

  // Under this mask a plainly created file would lose its group and other bits. Finding 0644 below
  // shows that the mode does not depend on the mask.
  mode_t old = umask(0077);
  Writer w(target);
  ASSERT_TRUE(w.Write("{\"v\":1}", &err)) << err;
  ASSERT_TRUE(w.Write("{\"v\":2}", &err)) << err;
  umask(old);

  EXPECT_EQ(slurp(target), "{\"v\":2}");
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_FALSE(std::filesystem::exists(t.path("/run/orvane/.status.json.tmp")));
}

TEST(Writer, FailureLeavesTargetAndReportsError) {
  testing::TempTree t;
  std::string err;
  Writer missingDir(t.path("/nowhere/status.json"));
  EXPECT_FALSE(missingDir.Write("x", &err));
  EXPECT_FALSE(err.empty());

  // A directory where the file should go: the rename fails, the temporary
  // file is removed.
  std::filesystem::create_directories(t.path("/d/status.json/sub"));
  Writer overDir(t.path("/d/status.json"));
  err.clear();
  EXPECT_FALSE(overDir.Write("x", &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(std::filesystem::exists(t.path("/d/.status.json.tmp")));
  // The failed write must leave the directory and its contents in place.
  EXPECT_TRUE(std::filesystem::is_directory(t.path("/d/status.json/sub")));
}

}  // namespace
}  // namespace orvd::output
