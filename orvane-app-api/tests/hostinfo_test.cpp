/*
 * Checks how the model, kernel and release texts are read from small files, whose paths are passed
 * in so that tests can use a temporary directory. The release comes from the Orvane file when that
 * gives a non-empty description, otherwise from the OpenWrt file, and is empty when neither does.
 */
#include <gtest/gtest.h>

#include <orv/fsx.h>

#include "hostinfo/info.h"
#include "testutil.h"

namespace orvapi::hostinfo {
namespace {

TEST(HostInfo, ReleaseFiles) {
  testutil::TempDir tmp;
  Paths p{.model = tmp.path("model"), .orvaneRelease = tmp.path("orvane-release"),
          .openwrtRelease = tmp.path("openwrt_release"), .osRelease = tmp.path("osrelease")};
  EXPECT_EQ(readRelease(p), "");
  testutil::writeText(p.openwrtRelease,
                      "DISTRIB_ID='OpenWrt'\nDISTRIB_DESCRIPTION='OpenWrt 24.10.0 r28427'\n");
  EXPECT_EQ(readRelease(p), "OpenWrt 24.10.0 r28427");
  testutil::writeText(p.orvaneRelease, "ORVANE_DESCRIPTION = 'spaced'\n");
  EXPECT_EQ(readRelease(p), "OpenWrt 24.10.0 r28427");  // blanks around "=" do not match
  // Blanks around the line and either kind of quote are stripped, and the first matching line wins
  // over the second.
  testutil::writeText(p.orvaneRelease,
                      "  ORVANE_DESCRIPTION=\"Orvane 1.2\"  \nORVANE_DESCRIPTION='second'\n");
  EXPECT_EQ(readRelease(p), "Orvane 1.2");
  // An empty value counts as absent, so the OpenWrt text is used again.
  testutil::writeText(p.orvaneRelease, "ORVANE_DESCRIPTION=''\n");
  EXPECT_EQ(readRelease(p), "OpenWrt 24.10.0 r28427");
  // Keys are case sensitive: the file has DISTRIB_ID.
  EXPECT_EQ(orv::fsx::readKeyValue(p.openwrtRelease, "distrib_id"), "");
}

TEST(HostInfo, InfoObject) {
  testutil::TempDir tmp;
  Paths p{.model = tmp.path("model"), .orvaneRelease = tmp.path("x"),
          .openwrtRelease = tmp.path("y"), .osRelease = tmp.path("osrelease")};
  testutil::writeText(p.model, "  Acme R1 \n");
  testutil::writeText(p.osRelease, "6.6.73\n");
  auto v = Info(p).toJSON();
  EXPECT_EQ(v["model"], "Acme R1");
  EXPECT_EQ(v["kernel"], "6.6.73");
  // Neither release file exists here, yet the key is still present with an empty value.
  EXPECT_EQ(v["release"], "");
  EXPECT_GT(v["ts"].get<int64_t>(), 1600000000);
  EXPECT_EQ(v.size(), 5u);
}

}  // namespace
}  // namespace orvapi::hostinfo
