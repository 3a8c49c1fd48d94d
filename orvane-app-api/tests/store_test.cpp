#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "store/retention.h"
#include "store/store.h"
#include "sysrand/sysrand.h"
#include "testutil.h"

namespace orvapi::store {
namespace {

using testutil::TempDir;

// Returns no error so that a callback for Update can simply return this call. It does not look for
// an existing id, which the Find test uses to get a duplicate.
std::optional<std::string> addDevice(State& s, const std::string& id) {
  Device d;
  d.ID = id;
  s.Devices.push_back(d);
  return std::nullopt;
}

TEST(Store, FirstUseCreatesDirectoryLockAndState) {
  TempDir tmp;
  Store st{.Dir = tmp.path("a/b")};
  // Loading from a directory that does not exist gives an empty list and must not create anything;
  // the directory and its lock appear with the first Update.
  auto l = st.Load();
  ASSERT_TRUE(l.ok());
  EXPECT_TRUE(l.value.empty());
  EXPECT_FALSE(testutil::exists(st.Dir));
  auto u = st.Update([](State& s) { return addDevice(s, "00000000000000aa"); });
  ASSERT_TRUE(u.ok()) << *u.err;
  EXPECT_EQ(testutil::modeOf(st.Dir), 0700u);
  EXPECT_EQ(testutil::modeOf(st.path(".lock")), 0600u);
  EXPECT_EQ(testutil::modeOf(st.path("state.json")), 0600u);
  EXPECT_FALSE(testutil::exists(st.path(".state.json.tmp")));
}

TEST(Store, StateFileFormat) {
  TempDir tmp;
  Store st{.Dir = tmp.path()};
  st.Update([](State& s) {
    Device a;
    a.ID = "a1";
    a.Name = "Phone <1>";
    a.Created = 10;
    a.LastSeen = 11;
    a.LastIP = "192.168.1.5";
    a.RefreshSHA256 = "h1";
    a.PrevRefreshHash = "h0";
    a.RefreshExp = 12;
    a.RotCounter = 2;
    a.ConfigSID = "sid";
    a.ConfigSIDExp = 13;
    Device b;
    b.ID = "b2";
    b.Revoked = true;
    s.Devices = {a, b};
    return std::nullopt;
  });
  EXPECT_EQ(testutil::readText(st.path("state.json")),
            R"({
  "devices": [
    {
      "id": "a1",
      "name": "Phone \u003c1\u003e",
      "created": 10,
      "last_seen": 11,
      "last_ip": "192.168.1.5",
      "refresh_sha256": "h1",
      "prev_refresh_sha256": "h0",
      "refresh_exp": 12,
      "rot_counter": 2,
      "revoked": false,
      "config_sid": "sid",
      "config_sid_exp": 13
    },
    {
      "id": "b2",
      "name": "",
      "created": 0,
      "last_seen": 0,
      "last_ip": "",
      "refresh_sha256": "",
      "refresh_exp": 0,
      "rot_counter": 0,
      "revoked": true
    }
  ]
})");
  auto l = st.Load();
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.value[0].ConfigSIDExp, 13);
  EXPECT_EQ(l.value[0].PrevRefreshHash, "h0");
  EXPECT_TRUE(l.value[1].Revoked);

  st.Update([](State& s) {
    s.Devices.clear();
    return std::nullopt;
  });
  // An empty list is written as [] and not as null or a missing key.
  EXPECT_EQ(testutil::readText(st.path("state.json")), "{\n  \"devices\": []\n}");
}

TEST(Store, FailedChangeChangesNothing) {
  TempDir tmp;
  Store st{.Dir = tmp.path()};
  st.Update([](State& s) { return addDevice(s, "x"); });
  std::string before = testutil::readText(st.path("state.json"));
  auto u = st.Update([](State& s) -> std::optional<std::string> {
    // The list is changed before the error is returned, so the test shows that a change already
    // made is dropped too.
    s.Devices.clear();
    return "nope";
  });
  EXPECT_EQ(*u.err, "nope");
  EXPECT_EQ(testutil::readText(st.path("state.json")), before);
}

// What a power cut or an older version may leave: an empty file reads as no
// devices; a torn one is reported by Load and set aside by the next Update,
// which then starts from an empty list instead of failing forever.
TEST(Store, EmptyOrTornStateIsRecoveredFrom) {
  TempDir tmp;
  Store st{.Dir = tmp.path()};
  for (const char* empty : {"", " \n"}) {
    testutil::writeText(st.path("state.json"), empty);
    auto l = st.Load();
    EXPECT_TRUE(l.ok() && l.value.empty()) << (l.err ? *l.err : "");
  }
  // Two texts are cut short; the other two are valid JSON of the wrong shape, with devices as an
  // object and id as a number. Both kinds count as corrupt.
  for (const char* bad : {"{", R"({"devices":[{"id":"aa","na)", R"({"devices":{}})",
                          R"({"devices":[{"id":5}]})"}) {
    testutil::writeText(st.path("state.json"), bad);
    auto l = st.Load();
    ASSERT_FALSE(l.ok()) << bad;
    EXPECT_TRUE(l.err->starts_with("state.json corrupt: ")) << *l.err;
    auto u = st.Update([](State& s) { return addDevice(s, "y"); });
    ASSERT_TRUE(u.ok()) << bad;
    ASSERT_EQ(u.value.size(), 1u);
    // The damaged bytes are kept unchanged. There is a single name for them, so each round
    // replaces the copy set aside by the one before.
    EXPECT_EQ(testutil::readText(st.path("state.json.corrupt")), bad);
    EXPECT_EQ(st.Load().value.size(), 1u);
  }
}

TEST(Store, SecretCreatedOnceAndRead) {
  TempDir tmp;
  Store st{.Dir = tmp.path("d")};
  auto s1 = st.Secret();
  ASSERT_TRUE(s1.ok()) << *s1.err;
  EXPECT_EQ(s1.value.size(), 32u);
  std::string text = testutil::readText(st.path("secret"));
  // The key is 32 bytes in memory and 64 lowercase hex digits on disk.
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(testutil::modeOf(st.path("secret")), 0600u);
  EXPECT_EQ(st.Secret().value, s1.value);

  // Reading is more lenient than writing: blanks around the digits are dropped and capitals are
  // accepted. The 60 A's give 30 bytes of 0xaa, and 0f gives the last one.
  testutil::writeText(st.path("secret"), " " + std::string(60, 'A') + "0f\n");
  auto s2 = st.Secret();
  ASSERT_TRUE(s2.ok());
  EXPECT_EQ(s2.value, std::string(30, '\xaa') + "\x0f");
  testutil::writeText(st.path("secret"), "abcd\r\n");  // any even length is a key
  EXPECT_EQ(st.Secret().value, "\xab\xcd");
}

// A secret that does not decode never signed anything, so it is replaced
// (and kept aside) rather than refusing every login until someone acts.
TEST(Store, UndecodableSecretIsReplacedAndKeptAside) {
  TempDir tmp;
  Store st{.Dir = tmp.path()};
  // The cases are an odd number of digits, characters that are not hex, an empty file and one with
  // only blanks.
  for (std::string bad : {std::string(63, 'a'), std::string("zz"), std::string(""),
                          std::string(" \n")}) {
    testutil::writeText(st.path("secret"), bad);
    auto s = st.Secret();
    ASSERT_TRUE(s.ok()) << bad << ": " << *s.err;
    EXPECT_EQ(s.value.size(), 32u);
    EXPECT_EQ(testutil::readText(st.path("secret.bad")), bad);
    EXPECT_EQ(testutil::readText(st.path("secret")).size(), 64u);
    // The second call must read the new key back; replacing it again would invalidate what was
    // signed in between.
    EXPECT_EQ(st.Secret().value, s.value);
  }
}

TEST(Store, ConcurrentProcessesSeeEachOthersChanges) {
  TempDir tmp;
  Store st{.Dir = tmp.path()};
  constexpr int kProcs = 8, kEach = 10;
  std::vector<pid_t> kids;
  // Each child makes ten updates with ids of its own, such as 300 to 309 for p = 3. If two updates
  // overlapped, the later write would drop the other's device and fewer than 80 would be left.
  for (int p = 0; p < kProcs; p++) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kEach; i++)
        st.Update([&](State& s) { return addDevice(s, std::to_string(p * 100 + i)); });
      // The child must end here. If it ran on to the end of the test, its copy of tmp would remove
      // the directory the other processes are using.
      _exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  auto l = st.Load();
  ASSERT_TRUE(l.ok());
  EXPECT_EQ(l.value.size(), size_t{kProcs * kEach});
}

TEST(Store, SecretRaceGivesOneKey) {
  TempDir tmp;
  Store st{.Dir = tmp.path()};
  // Eight processes create the secret at once: none may read the file
  // before the key is in it, so all end with the same key.
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  std::vector<pid_t> kids;
  for (int p = 0; p < 8; p++) {
    pid_t pid = fork();
    if (pid == 0) {
      auto s = st.Secret();
      // Each child sends one record ending in '|'. With a key that is 65 bytes, well below
      // PIPE_BUF, so records written at the same time do not mix.
      std::string line = (s.ok() ? sysrand::toHex(reinterpret_cast<const unsigned char*>(
                                                s.value.data()), s.value.size())
                                  : "ERR " + *s.err) + "|";
      (void)!write(pipes[1], line.data(), line.size());
      _exit(0);
    }
    kids.push_back(pid);
  }
  // The parent has to close its own write end, or the read loop below would never see the end of
  // the data.
  close(pipes[1]);
  // Waiting before reading works because eight records of 65 bytes fit in the pipe buffer, so no
  // child blocks on its write.
  for (pid_t k : kids) waitpid(k, nullptr, 0);
  std::string all;
  char buf[512];
  ssize_t n;
  while ((n = read(pipes[0], buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  close(pipes[0]);
  std::string first = all.substr(0, all.find('|'));
  EXPECT_EQ(first.size(), 64u);
  size_t count = 0;
  // pos steps to the character after each '|'. After the eighth record it equals the length of the
  // text, 520, which ends the loop.
  for (size_t pos = 0; pos < all.size(); pos = all.find('|', pos) + 1, count++)
    EXPECT_EQ(all.substr(pos, all.find('|', pos) - pos), first);
  EXPECT_EQ(count, 8u);
  // Unlike Update, creating the secret leaves no .lock file behind, so one entry is expected in
  // all.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(tmp.path())) files += e.exists();
  EXPECT_EQ(files, 1u);  // the secret alone, no temporary left
}

TEST(Store, FindAndIDs) {
  State s;
  addDevice(s, "a");
  addDevice(s, "b");
  addDevice(s, "a");
  // With a duplicate id the first entry is the one found. The comparison is case-sensitive, so "A"
  // finds nothing.
  EXPECT_EQ(s.Find("a"), &s.Devices[0]);
  EXPECT_EQ(s.Find("A"), nullptr);
  std::string id = NewDeviceID();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Retention, PruneKeepsRevivableRecordsAndLiveTokens) {
  const Retention r{.AccessTTL = 900, .RefreshAbsTTL = 7200, .MaxDevices = 3};
  struct {
    bool revoked;
    int64_t lastSeen, refreshExp, now;
    bool kept;
  } cases[] = {
      {false, 0, 3600, 1000, true},   // live chain
      {true, 0, 3600, 900, true},     // revoked, its last token works this second
      {true, 0, 3600, 901, false},
      {false, 0, 3600, 3600, true},   // refresh expiry not passed yet
      {false, 0, 3600, 3601, false},
      {false, 3500, 3600, 3601, true},  // seen with a token that still works
      {false, 0, 9000, 7200, false},  // absolute lifetime over (created at 0)
      {false, 0, 9000, 7199, true},
  };
  for (const auto& c : cases) {
    State st;
    Device d;
    d.ID = "a";
    d.Revoked = c.revoked;
    d.LastSeen = c.lastSeen;
    d.RefreshExp = c.refreshExp;
    st.Devices = {d};
    auto gone = Prune(st, r, c.now);
    EXPECT_EQ(st.Devices.size(), c.kept ? 1u : 0u) << c.lastSeen << " " << c.now;
    EXPECT_EQ(gone.size(), c.kept ? 0u : 1u);
  }
}

TEST(Retention, MakeRoomDropsLeastRecentlySeen) {
  State st;
  for (auto [id, seen] : {std::pair{"a", 5}, {"b", 3}, {"c", 3}}) {
    Device d;
    d.ID = id;
    d.LastSeen = seen;
    st.Devices.push_back(d);
  }
  auto gone = MakeRoom(st, Retention{.MaxDevices = 3});
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].ID, "b");  // the earlier of a tie
  gone = MakeRoom(st, Retention{.MaxDevices = 1});
  EXPECT_EQ(gone.size(), 2u);
  EXPECT_TRUE(st.Devices.empty());
}

}  // namespace
}  // namespace orvapi::store
