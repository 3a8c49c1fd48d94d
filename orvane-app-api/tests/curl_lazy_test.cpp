// libcurl is loaded by the status call only, and only for a URL that is not
// on loopback: the program does not list it as NEEDED, and a process maps it
// only once such a snapshot is fetched.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "daemonfwd/client.h"
#include "testutil.h"

namespace orvapi {
namespace {

bool curlMapped() {
  return testutil::readText("/proc/self/maps").find("libcurl") != std::string::npos;
}

// Builds that link libcurl in (static ones) have nothing to load lazily.
#ifdef ORV_CURL_LINKED
#define SKIP_WHEN_LINKED() GTEST_SKIP() << "libcurl is linked in"
#else
#define SKIP_WHEN_LINKED() (void)0
#endif

TEST(CurlLazy, MappedOnlyForURLsBeyondLoopback) {
  SKIP_WHEN_LINKED();
  EXPECT_FALSE(curlMapped());
  daemonfwd::Client::New("http://127.0.0.1:1/").Status();
  daemonfwd::Client::New("http://[::1]:1/").Status();
  EXPECT_FALSE(curlMapped());
  daemonfwd::Client::New("http://localhost:1/").Status();
  EXPECT_TRUE(curlMapped());
}

TEST(CurlLazy, ProgramDoesNotNeedLibcurl) {
  SKIP_WHEN_LINKED();
  const char* build = std::getenv("ORV_BUILD_DIR");
  ASSERT_NE(build, nullptr);
  std::string cmd = std::string("readelf -d '") + build + "/bin/orvane-app-api'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  ASSERT_NE(out.find("(NEEDED)"), std::string::npos) << out;
  EXPECT_EQ(out.find("libcurl"), std::string::npos) << out;
#ifndef ORVAPI_STATIC_DEPS  // otherwise mbedcrypto is inside the binary
  EXPECT_NE(out.find("libmbedcrypto"), std::string::npos);
#endif
  EXPECT_EQ(out.find("libmbedtls"), std::string::npos);
}

}  // namespace
}  // namespace orvapi
