// Test doubles for the slow collectors: a scripted runner and a scratch
// directory tree.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <orv/proc.h>

#include "collect/collect.h"
#include "tests/bus_fake.h"

namespace orvd::collect::testing {

// Answers commands by their joined argument vector ("ubus call service
// list"), or by a handler for a program name; records every call.
struct FakeRunner {
  struct Call {
    std::vector<std::string> argv;
    orv::proc::Options opt;
  };
  std::map<std::string, orv::proc::Result> byCommand;
  std::map<std::string, std::function<orv::proc::Result(const std::vector<std::string>&)>>
      byProgram;
  std::vector<Call> calls;

  static orv::proc::Result ok(std::string out) {
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::Exited;
    r.exitCode = 0;
    r.output = std::move(out);
    return r;
  }
  static orv::proc::Result exit(int code, std::string out = "") {
    orv::proc::Result r = ok(std::move(out));
    r.exitCode = code;
    return r;
  }
  static orv::proc::Result timedOut() {
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::TimedOut;
    r.signal = 9;
    return r;
  }
  static orv::proc::Result missing() {
    orv::proc::Result r;
    r.outcome = orv::proc::Outcome::StartFailed;
    r.startErrno = 2;
    return r;
  }

  orv::proc::Runner runner() {
    return [this](const std::vector<std::string>& argv, const orv::proc::Options& opt) {
      calls.push_back({argv, opt});
      std::string joined;
      for (const auto& a : argv) joined += (joined.empty() ? "" : " ") + a;
      if (auto it = byCommand.find(joined); it != byCommand.end()) return it->second;
      if (auto it = byProgram.find(argv[0]); it != byProgram.end()) return it->second(argv);
      return missing();
    };
  }
  int count(const std::string& prefix) const {
    int n = 0;
    for (const auto& c : calls) {
      std::string joined;
      for (const auto& a : c.argv) joined += (joined.empty() ? "" : " ") + a;
      if (joined.rfind(prefix, 0) == 0) n++;
    }
    return n;
  }
};

// A temporary directory removed at the end of the test. Under the build tree
// when the test runs from CTest: the simulated router binds every entry of
// the host's /tmp, and entries coming and going there race with it.
struct TempTree {
  std::filesystem::path root;
  TempTree() {
    const char* build = std::getenv("ORV_BUILD_DIR");
    std::string base = build ? std::string(build) + "/tmp" : "/tmp";
    std::filesystem::create_directories(base);
    std::string tmpl = base + "/orvd-slow-XXXXXX";
    root = ::mkdtemp(tmpl.data());
  }
  ~TempTree() { std::filesystem::remove_all(root); }
  std::string path(const std::string& rel) const { return root.string() + rel; }
  void write(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    std::filesystem::path p = root.string() + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
  }
  void mkdir(const std::string& rel) const {
    std::filesystem::create_directories(root.string() + rel);
  }
  void remove(const std::string& rel) const { std::filesystem::remove_all(root.string() + rel); }
};

inline Env fakeEnv(const TempTree& t, FakeRunner& r) {
  Env e;
  e.root = t.root.string();
  e.run = r.runner();
  e.bus = busOverRunner(e.run);
  return e;
}

}  // namespace orvd::collect::testing
