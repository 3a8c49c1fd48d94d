// A package manager stand-in for the unit tests: answers each argument
// vector from a table and records what was run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pkgs/pkgs.h"

namespace orvapi::pkgs::testing {

struct FakeApk {
  // Keyed by the arguments joined with blanks; missing entries fail with
  // "exit status 1" and no output.
  std::map<std::string, exec::RunOut> answers;
  std::vector<std::vector<std::string>> runs;
  std::vector<Deadline> deadlines;

  exec::RunFn runner() {
    return [this](Deadline d, const std::string& program, const std::vector<std::string>& args,
                  size_t) {
      std::vector<std::string> argv{program};
      argv.insert(argv.end(), args.begin(), args.end());
      runs.push_back(argv);
      deadlines.push_back(d);
      auto it = answers.find(join(args));
      if (it != answers.end()) return it->second;
      exec::RunOut r;
      r.err = "exit status 1";
      return r;
    };
  }

  static std::string join(const std::vector<std::string>& a) {
    std::string s;
    for (const auto& x : a) s += (s.empty() ? "" : " ") + x;
    return s;
  }
};

inline exec::RunOut ok(std::string out) {
  exec::RunOut r;
  r.output = std::move(out);
  return r;
}

inline exec::RunOut failed(std::string out, std::string err = "exit status 1", bool timedOut = false) {
  exec::RunOut r;
  r.output = std::move(out);
  r.err = std::move(err);
  r.timedOut = timedOut;
  return r;
}

inline const std::string kQuery =
    std::string("query --fields ") + kFields + " --format json ";

}  // namespace orvapi::pkgs::testing
