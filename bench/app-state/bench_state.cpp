// Bytes written to the state directory ("/etc/orvane-app-api", on flash) by
// logins, refreshes and authenticated calls with the device list at its cap.
// Every write there replaces a whole file (temporary file, fsync, rename), so
// the bytes of one operation are the sizes of the files it replaced; a file
// counts as replaced when its inode or change time moved.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <vector>

#include "audit/audit.h"
#include "auth/service.h"

namespace {

using orvapi::auth::Service;

struct FileMark {
  ino_t ino = 0;
  timespec ctime{};
};

std::map<std::string, FileMark> marks(const std::string& dir) {
  std::map<std::string, FileMark> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st{};
    if (::stat((dir + "/" + name).c_str(), &st) == 0)
      out[name] = {.ino = st.st_ino, .ctime = st.st_ctim};
  }
  ::closedir(d);
  return out;
}

// Bytes and files replaced since `before`.
struct Written {
  long long bytes = 0;
  int files = 0;
};

Written since(const std::string& dir, const std::map<std::string, FileMark>& before) {
  Written w;
  for (const auto& [name, m] : marks(dir)) {
    auto it = before.find(name);
    bool changed = it == before.end() || it->second.ino != m.ino ||
                   it->second.ctime.tv_sec != m.ctime.tv_sec ||
                   it->second.ctime.tv_nsec != m.ctime.tv_nsec;
    if (!changed) continue;
    struct stat st{};
    if (::stat((dir + "/" + name).c_str(), &st) == 0) w.bytes += st.st_size;
    w.files++;
  }
  return w;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/bench-app-state.XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string top = tmpl, dir = top + "/state";
  orvapi::audit::setSink([](const std::string&) {});

  int64_t now = 1767225600;
  Service svc;
  svc.Store.Dir = dir;
  svc.Limiter = orvapi::ratelimit::Limiter::New(top + "/run/ratelimit.json", 5, 300);
  svc.Settings = orvapi::config::Defaults();
  svc.Clock = [&] { return now; };
  svc.Validate = [](orvapi::auth::Deadline, const std::string&, const std::string&)
      -> std::optional<std::string> { return std::nullopt; };
  svc.OpenConfig = [&](orvapi::auth::Deadline, const std::string&, const std::string&) {
    return orvapi::auth::ConfigSession{
        .sid = "5f0c7e2a9b1d4c3e8a6f2b0d9c7e1a4b", .expires = now + 43200, .err = std::nullopt};
  };
  if (!svc.Store.Secret().ok()) return 1;

  const size_t cap = static_cast<size_t>(svc.Settings.MaxDevices);
  struct Held {
    std::string id, refresh, access;
  };
  std::vector<Held> held;
  auto login = [&](int i) {
    auto r = svc.Login(std::nullopt, "root", "pw", "Pixel 8 Pro " + std::to_string(i),
                       "192.168.1." + std::to_string(20 + i % 200));
    if (!r.ok()) std::exit(1);
    held.push_back({r.value["device_id"], r.value["refresh_token"], r.value["access_token"]});
  };
  for (size_t i = 0; i < cap; i++, now += 60) login(static_cast<int>(i));

  // Runs `op`, adding what it wrote to `into`; false when the op failed.
  auto measured = [&](Written& into, const auto& op) {
    auto before = marks(dir);
    bool ok = op();
    auto w = since(dir, before);
    into.bytes += w.bytes;
    into.files += w.files;
    return ok;
  };
  auto refresh = [&](Held& h) {
    auto r = svc.Refresh(h.id, h.refresh);
    if (!r.ok()) return false;
    h.refresh = r.value["refresh_token"];
    h.access = r.value["access_token"];
    return true;
  };

  const int rounds = 50;
  Written logins;
  for (int i = 0; i < rounds; i++, now += 60)
    measured(logins, [&] { return login(1000 + i), true; });
  held.erase(held.begin(), held.end() - static_cast<long>(cap));  // the evicted ones

  Written refreshes;
  for (int i = 0; i < rounds; i++, now += 60)
    if (!measured(refreshes, [&] { return refresh(held[static_cast<size_t>(i) % held.size()]); }))
      return 1;
  size_t listBytes = 0;
  {
    struct stat st{};
    if (::stat((dir + "/state.json").c_str(), &st) == 0) listBytes = static_cast<size_t>(st.st_size);
  }

  // An idle hour: no app calls, so no process of the command runs at all.
  Written idle;
  measured(idle, [&] { return now += 3600, true; });

  // An hour of one device calling every 10 s, refreshing every 15 minutes
  // as its access tokens run out; the calls themselves write nothing while
  // the last-seen time is less than an hour old.
  Written calls, hourRefreshes;
  Held& h = held.back();
  for (int s = 0; s < 3600; s += 10, now += 10) {
    if (s % 900 == 0 && !measured(hourRefreshes, [&] { return refresh(h); })) return 1;
    if (!measured(calls, [&] { return svc.Authenticate(h.access).ok(); })) return 1;
  }

  std::printf("device list at its cap of %zu records: state.json %zu bytes\n", cap, listBytes);
  std::printf("%-44s %10s %8s\n", "operation", "bytes", "fsyncs");
  std::printf("%-44s %10lld %8.1f\n", "login (evicting the least recently seen)",
              logins.bytes / rounds, static_cast<double>(logins.files) / rounds);
  std::printf("%-44s %10lld %8.1f\n", "refresh", refreshes.bytes / rounds,
              static_cast<double>(refreshes.files) / rounds);
  std::printf("%-44s %10lld %8d\n", "idle hour (no calls)", idle.bytes, idle.files);
  std::printf("%-44s %10lld %8d\n", "hour of one device: 360 calls", calls.bytes, calls.files);
  std::printf("%-44s %10lld %8d\n", "  and its 4 refreshes", hourRefreshes.bytes,
              hourRefreshes.files);
  std::string rm = "rm -rf '" + top + "'";
  return std::system(rm.c_str()) == 0 ? 0 : 1;
}
