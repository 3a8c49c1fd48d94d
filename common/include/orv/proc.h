// Running other programs: always from an argument vector (never a shell),
// always with a time limit chosen by the caller.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::proc {

using Clock = std::chrono::steady_clock;

enum class Capture {
  Stdout,    // standard output captured, standard error to /dev/null
  Combined,  // standard output and standard error interleaved in `output`
  Separate,  // standard output in `output`, standard error in `errOutput`
};

enum class Kill {
  Immediate,     // SIGKILL as soon as the limit passes
  TermThenKill,  // SIGTERM, then SIGKILL after `grace`
};

// Ends the children of every run that carries it, at once and for good: a
// process that shuts down triggers it, and run() then kills the child it
// waits for (as at its limit, the group included) and starts no new one.
// Triggered from any thread; lives longer than every run that uses it.
class Cancel {
 public:
  Cancel();
  ~Cancel();
  Cancel(const Cancel&) = delete;
  Cancel& operator=(const Cancel&) = delete;
  void trigger();
  bool triggered() const { return set_.load(); }
  int fd() const { return fd_; }  // readable once triggered

 private:
  int fd_ = -1;
  std::atomic<bool> set_{false};
};

struct Options {
  // Time limit counted from the start; zero means none (only `deadline`).
  std::chrono::milliseconds timeout{0};
  // Absolute limit; the earlier of `timeout` and `deadline` applies.
  std::optional<Clock::time_point> deadline;
  Capture capture = Capture::Stdout;
  // At most this many bytes are kept per captured stream; the rest is read
  // and dropped (the child never blocks on a full pipe). Zero: no cap.
  size_t outputCap = 0;
  // Written to the child's standard input, which is then closed; without it
  // the child reads /dev/null.
  std::optional<std::string> stdinData;
  Kill kill = Kill::Immediate;
  std::chrono::milliseconds grace{200};
  // Run the child as the leader of a new process group and signal the whole
  // group on time-out (grandchildren die with it).
  bool processGroup = true;
  // Extra environment entries "NAME=value" on top of ours.
  std::vector<std::string> env;
  // When given and triggered: the child is ended as at its limit (the
  // result says TimedOut), or not started (StartFailed, ECANCELED).
  const Cancel* cancel = nullptr;
};

enum class Outcome {
  Exited,       // ran to completion; see exitCode
  Signaled,     // killed by a signal it did not get from us; see signal
  TimedOut,     // we killed it at its limit
  StartFailed,  // could not be started (missing program, fork failure...)
};

struct Result {
  Outcome outcome = Outcome::StartFailed;
  int exitCode = -1;  // valid for Exited
  int signal = 0;     // valid for Signaled and TimedOut (the signal that ended it)
  int startErrno = 0; // valid for StartFailed
  std::string output;
  std::string errOutput;  // Capture::Separate only
  bool truncated = false; // some output was dropped by outputCap
  std::chrono::milliseconds elapsed{0};

  bool ok() const { return outcome == Outcome::Exited && exitCode == 0; }
  // "exit status 1", "signal: killed", "timed out", "start failed: No such
  // file or directory": a short text for logs and error messages.
  std::string describe() const;
};

// Runs argv[0] (looked up in PATH when it has no '/') with argv as its
// arguments and waits for it, its output pipes closed and the limit kept.
// When the child itself has ended but something it started still holds the
// output pipes open, they are read for at most 500 ms more (never past the
// limit); the result is the child's own.
Result run(const std::vector<std::string>& argv, const Options& opt = {});

// The runner as a replaceable dependency: production code takes a Runner
// parameter defaulting to run, tests pass a fake.
using Runner = std::function<Result(const std::vector<std::string>&, const Options&)>;
inline Runner defaultRunner() { return [](const auto& a, const auto& o) { return run(a, o); }; }

// The file a program name stands for: a name without '/' is searched in the
// directories of `pathEnv` (PATH when null; an empty entry is the current
// directory, an empty value names none), then in `fallbackDirs` in order (for programs a router keeps
// outside a caller's PATH); a name with '/' is taken as it is. It must be an
// executable regular file; nullopt when there is none.
std::optional<std::string> lookPath(std::string_view program, const char* pathEnv = nullptr,
                                    const std::vector<std::string>& fallbackDirs = {});

}  // namespace orv::proc
