// The remote-write body against an independent reader: Debian's snappy and
// protobuf modules decode what the daemon sends, as a receiver would.
#include "metrics/remote_write.h"
#include "push/pusher.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "snapshot/marshal.h"
#include "tests/fixture.h"
#include "tests/full_snapshot.h"

namespace orvd::metrics {
namespace {

using nlohmann::json;

// Runs the reader on `body` (compressed); the series it found.
}  // namespace

json decode(const std::string& body);
json decode(const std::string& body) {
  testing::TempTree t;
  t.write("/req", body);
  std::string cmd = std::string("/usr/bin/python3 '") + std::getenv("ORV_SOURCE_DIR") +
                    "/orvane-daemon/tests/remote_write_decode.py' '" + t.root() + "/req' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return nullptr;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int rc = pclose(p);
  EXPECT_EQ(rc, 0) << out;
  return json::parse(out, nullptr, false);
}

namespace {

// Uncompressed input through snappy alone: the reader sees a WriteRequest
// only if the framing is right, so compress a request of the size given.
TEST(Snappy, DecodedByTheReferenceDecoder) {
  std::mt19937 rng(7);
  auto check = [](const std::string& in, const char* what) {
    testing::TempTree t;
    t.write("/in", metrics::SnappyCompress(in));
    std::string cmd = "/usr/bin/python3 -c 'import snappy,sys; sys.stdout.buffer.write(snappy.uncompress("
                      "open(sys.argv[1],\"rb\").read()))' '" +
                      t.root() + "/in'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << what;
    EXPECT_TRUE(out == in) << what << ": " << in.size() << " bytes in, " << out.size() << " out";
  };
  check("", "empty");
  check("a", "one byte");
  check(std::string(70000, 'x'), "one long run across a fragment");
  std::string random(200000, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  check(random, "incompressible, over three fragments");
  std::string text;
  while (text.size() < 150000) text += "orvane_cellular_rsrp_dbm{modem=\"modem" + std::to_string(rng() % 7) + "\"} -9" +
                                       std::to_string(rng() % 10) + "\n";
  check(text, "repetitive text");
  check(text.substr(0, 65536 + 3), "a fragment and three bytes");
}

TEST(WriteRequest, EverySampleOnceWithSortedLabelsAtTheDocumentTime) {
  snapshot::Snapshot s = testdata::fullSnapshot();
  std::string doc = *snapshot::Marshal(s);
  Counters c{.wanIf = "wwan0", .wanRxBytes = 9007199254740993u, .wanTxBytes = 7,
             .cpuBusySeconds = 12.5, .cpuIdleSeconds = 100};
  std::optional<std::vector<Family>> fams = Collect(doc, c);
  ASSERT_TRUE(fams);
  size_t n = 0;
  std::string req = EncodeWriteRequest(*fams, 1700000000000, {{"instance", "r-17"}, {"host", "extra"}}, &n);
  json got = decode(SnappyCompress(req));
  ASSERT_TRUE(got.is_array()) << got;

  // The same series as the text exposition, one sample each.
  size_t want = 0;
  for (const Family& f : *fams) want += f.samples.size();
  EXPECT_EQ(n, want);
  ASSERT_EQ(got.size(), want);

  std::map<std::string, json> byKey;  // "name{l=v,...}" of the sample's own labels
  std::set<std::string> withExtraHost;
  for (const json& ts : got) {
    ASSERT_EQ(ts["samples"].size(), 1u) << ts;
    EXPECT_EQ(ts["samples"][0][1], 1700000000000) << ts;
    std::string name, key;
    std::vector<std::string> names;
    bool instance = false;
    for (const json& l : ts["labels"]) {
      names.push_back(l[0]);
      if (l[0] == "__name__") name = l[1];
      else if (l[0] == "instance") instance = l[1] == "r-17";
      else if (l[0] != "host" || l[1] != "extra") key += l[0].get<std::string>() + "=" + l[1].get<std::string>() + ",";
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << ts;
    EXPECT_TRUE(std::adjacent_find(names.begin(), names.end()) == names.end()) << "a label twice: " << ts;
    EXPECT_TRUE(instance) << ts;
    byKey[name + "{" + key + "}"] = ts["samples"][0][0];
    if (ts.dump().find("\"extra\"") != std::string::npos) withExtraHost.insert(name);
  }
  EXPECT_EQ(byKey.size(), want) << "series repeated";
  // Values as the text has them, labels of the sample's own winning over
  // an extra of the same name.
  EXPECT_EQ(byKey["orvane_wan_receive_bytes_total{interface=wwan0,}"], 9007199254740992.0);
  EXPECT_EQ(byKey["orvane_cpu_seconds_total{mode=busy,}"], 12.5);
  EXPECT_EQ(byKey["orvane_snapshot_timestamp_seconds{}"].get<double>(), 1700000000);
  EXPECT_FALSE(withExtraHost.count("orvane_client_last_seen_timestamp_seconds")) << "the sample's own host wins";
  EXPECT_TRUE(withExtraHost.count("orvane_build_info")) << "an extra label on a series without its own";
  EXPECT_EQ(byKey["orvane_cellular_signal_quality_ratio{modem=modem0,}"], 0.469) << "no binary rounding";
}

TEST(WriteRequest, EmptyFamiliesGiveAnEmptyRequest) {
  std::vector<Family> none{{"orvane_x", "gauge", "X.", {}}};
  size_t n = 1;
  std::string req = EncodeWriteRequest(none, 1, {{"instance", "a"}}, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(decode(SnappyCompress(req)), json::array());
}

}  // namespace
}  // namespace orvd::metrics

namespace orvd::push {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::shared_ptr<const std::string> docAt(int64_t ts) {
  return std::make_shared<const std::string>("{\"ts\":" + std::to_string(ts) + ",\"interval\":1}");
}

// The document time of each pushed body, by the independent reader.
std::vector<int64_t> pushedTimes(const std::vector<std::string>& bodies) {
  std::vector<int64_t> out;
  for (const std::string& b : bodies)
    for (const json& ts : metrics::decode(b))
      for (const json& l : ts["labels"])
        if (l[0] == "__name__" && l[1] == "orvane_snapshot_timestamp_seconds") out.push_back(ts["samples"][0][1]);
  return out;
}

// A transport whose answer the test sets, recording what it was sent.
struct FakeReceiver {
  std::mutex mu;
  Outcome answer;
  std::vector<std::string> bodies;
  std::vector<Clock::time_point> times;
  bool hang = false;

  Transport transport() {
    return [this](const std::string& body, const std::atomic<bool>& stop) {
      std::unique_lock lock(mu);
      bodies.push_back(body);
      times.push_back(Clock::now());
      while (hang && !stop) {
        lock.unlock();
        std::this_thread::sleep_for(1ms);
        lock.lock();
      }
      return answer;
    };
  }
  size_t calls() {
    std::lock_guard lock(mu);
    return bodies.size();
  }
};

template <typename F>
bool waitFor(F cond, std::chrono::seconds limit = 30s) {
  for (auto end = Clock::now() + limit; Clock::now() < end; std::this_thread::sleep_for(2ms))
    if (cond()) return true;
  return cond();
}

// An outage: the queue keeps the newest pushes, drops and counts the
// oldest, and on recovery delivers what it kept, oldest first, so the
// series has no gap beyond what the queue could not hold.
TEST(Pusher, QueueCarriesAnOutageAndDropsTheOldest) {
  FakeReceiver rx;
  rx.answer.err = "connect: Connection refused";
  Timing t{.interval = 20ms, .backoffMin = 2ms, .backoffMax = 10ms, .queueMax = 4};
  Pusher p(t, {{"instance", "r1"}}, rx.transport());
  int64_t ts = 1000;
  p.Offer(docAt(ts), {});
  p.Start();
  // New documents faster than the pushes, until six pushes were queued.
  ASSERT_TRUE(waitFor([&] {
    p.Offer(docAt(++ts), {});
    std::this_thread::sleep_for(5ms);
    metrics::PushStats s = p.Stats();
    return s.droppedSamples > 0 && s.queuedBatches == 4;
  }));
  metrics::PushStats during = p.Stats();
  EXPECT_EQ(during.sentSamples, 0u);
  EXPECT_GT(during.failedRequests, 0u);
  {
    std::lock_guard lock(rx.mu);
    rx.answer = Outcome{.status = 204, .err = "", .fatal = false, .body = ""};
    rx.bodies.clear();
  }
  ASSERT_TRUE(waitFor([&] { return p.Stats().queuedBatches == 0 && rx.calls() >= 4; }));
  EXPECT_TRUE(p.Stop(5s));
  std::vector<int64_t> times = pushedTimes(rx.bodies);
  ASSERT_GE(times.size(), 4u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << "oldest first";
  EXPECT_TRUE(std::adjacent_find(times.begin(), times.end()) == times.end()) << "a document pushed twice";
  metrics::PushStats after = p.Stats();
  EXPECT_GT(after.sentSamples, 0u);
  EXPECT_GE(after.droppedSamples, during.droppedSamples);
}

// Refusals other than 429 are not retried: one request per push, each
// dropped and counted, whatever the back-off would allow.
TEST(Pusher, RefusalIsNotRetried) {
  FakeReceiver rx;
  rx.answer.status = 401;
  rx.answer.body = "unauthorized";
  Timing t{.interval = 30ms, .backoffMin = 1ms, .backoffMax = 1ms, .queueMax = 20};
  Pusher p(t, {}, rx.transport());
  p.Start();
  int64_t ts = 1;
  ASSERT_TRUE(waitFor([&] {
    p.Offer(docAt(++ts), {});  // a new document for every push
    std::this_thread::sleep_for(3ms);
    return rx.calls() >= 4;
  }));
  EXPECT_TRUE(p.Stop(5s));
  std::lock_guard lock(rx.mu);
  for (size_t i = 1; i < rx.times.size(); ++i)
    EXPECT_GE(rx.times[i] - rx.times[i - 1], 25ms) << "request " << i << " came before the next interval";
  metrics::PushStats s = p.Stats();
  EXPECT_EQ(s.failedRequests, rx.times.size());
  EXPECT_EQ(s.sentSamples, 0u);
  EXPECT_GT(s.droppedSamples, 0u);
  EXPECT_EQ(s.queuedBatches, 0u);
}

// 5xx and 429 are retried within the interval, each wait at least twice
// the one before until the cap.
TEST(Pusher, ServerErrorsRetriedWithGrowingBackoff) {
  for (long status : {503L, 429L}) {
    FakeReceiver rx;
    rx.answer.status = status;
    Timing t{.interval = 1h, .backoffMin = 4ms, .backoffMax = 32ms, .queueMax = 2};
    Pusher p(t, {}, rx.transport());
    p.Offer(docAt(5), {});
    p.Start();
    ASSERT_TRUE(waitFor([&] { return rx.calls() >= 6; })) << status;
    EXPECT_TRUE(p.Stop(5s));
    std::lock_guard lock(rx.mu);
    auto want = 4ms;
    for (size_t i = 1; i < 6; ++i, want = std::min(want * 2, 32ms))
      EXPECT_GE(rx.times[i] - rx.times[i - 1], want) << status << " retry " << i;
    EXPECT_EQ(p.Stats().queuedBatches, 1u) << "kept for the next try";
  }
}

// A receiver that never answers holds neither the offers nor the stop.
TEST(Pusher, StopsDuringAHungRequest) {
  FakeReceiver rx;
  rx.hang = true;
  Timing t{.interval = 10ms, .backoffMin = 1ms, .backoffMax = 1ms, .queueMax = 2};
  Pusher p(t, {}, rx.transport());
  p.Offer(docAt(1), {});
  p.Start();
  ASSERT_TRUE(waitFor([&] { return rx.calls() == 1; }));
  auto t0 = Clock::now();
  for (int i = 0; i < 100; ++i) p.Offer(docAt(2 + i), {});
  EXPECT_LT(Clock::now() - t0, 1s);
  EXPECT_TRUE(p.Stop(10s));
}

}  // namespace
}  // namespace orvd::push
