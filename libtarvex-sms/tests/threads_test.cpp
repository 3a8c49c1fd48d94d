// The library keeps no state: calls from many threads at once give the same
// results as calls from one.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pdu_hex.h"
#include "tarvex-sms.h"

using namespace tsms_test;

namespace {

// One round of every entry point; returns a digest of all outputs.
std::string round_trip(int k) {
  std::string digest;
  uint8_t pdu[200];
  std::string text = "Message " + std::to_string(k) + " {with} [escapes] and \xC3\xA9";
  int32_t n = pdu_encode("491710760000", "491701234567", text.c_str(), pdu, sizeof pdu);
  // A negative result adds nothing to the digest rather than becoming an enormous length.
  digest += to_hex(pdu, n > 0 ? n : 0);
  // Each thread has its own slots, so a mismatch cannot come from the test sharing this buffer.
  static thread_local uint8_t slots[16 * TARVEX_SMS_PART_SLOT];
  int32_t lengths[16];
  std::string u;
  // Each repeat is one Cyrillic letter plus one emoji, 3 UTF-16 units. That makes 300 to 447
  // units, well over the 70 that fit a single message, so the text has to be split and surrogate
  // pairs fall near the cuts.
  for (int i = 0; i < 100 + k % 50; ++i) u += "\xD0\x96\xF0\x9F\x98\x80";
  int32_t parts = pdu_encode_ucs2_parts("491701234567", u.c_str(), slots, lengths, 16, k);
  // Parts start at a fixed stride, and lengths[p] tells how much of each slot is filled.
  for (int32_t p = 0; p < parts; ++p) digest += to_hex(slots + p * TARVEX_SMS_PART_SLOT, lengths[p]);
  auto deliver = from_hex("0791947101670000440C919471103254760008421152310495400A0500032A020100480069");
  int64_t ts;
  char sender[16], out[64];
  int32_t dcs, ref, total, seq, udh;
  int32_t rc = pdu_decode(deliver.data(), static_cast<int32_t>(deliver.size()), &ts, sender,
                          sizeof sender, out, sizeof out, &dcs, &ref, &total, &seq, &udh);
  digest += std::to_string(rc) + sender + std::to_string(ts) + std::to_string(ref);
  return digest;
}

TEST(Threads, ConcurrentCallsAgreeWithSequentialOnes) {
  constexpr int kRounds = 300, kThreads = 4;
  std::vector<std::string> want(kRounds);
  // The expected digests are complete before any thread starts, so the threads only read them and
  // need no lock.
  for (int k = 0; k < kRounds; ++k) want[k] = round_trip(k);
  // Each thread counts in its own element, and the totals are read after the joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kRounds; ++k)
        if (round_trip(k) != want[k]) ++mismatches[t];
    });
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
