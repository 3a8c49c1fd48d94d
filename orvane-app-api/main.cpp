// orvane-app-api: one app call per process, run by rpcd as an exec plugin.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "entry.h"
#include "paths.h"

namespace {

constexpr const char kUsage[] = "usage: orvane-app-api list | call <method> | --version\n";

#if !defined(__SANITIZE_ADDRESS__)
// A crash outside the dispatcher's handler still answers with an envelope,
// written with async-signal-safe calls only.
void onFault(int sig) {
  // Encoded beforehand, since building a reply would allocate memory, which is not allowed in a
  // signal handler. The size minus one leaves out the terminating NUL.
  static const char kReply[] =
      R"({"api":1,"error":{"code":"internal","detail":"fatal signal","message":"internal error"},"ok":false})"
      "\n";
  (void)sig;
  ssize_t n = ::write(1, kReply, sizeof kReply - 1);
  (void)n;
  // Unlike exit, _exit runs no exit handlers and flushes no stdio buffers, neither of which is
  // async-signal-safe.
  _exit(0);
}

void installFaultHandler() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onFault;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) sigaction(sig, &sa, nullptr);
}
#else
// AddressSanitizer builds keep the sanitizer's own fault reports.
void installFaultHandler() {}
#endif

// The call's input may carry the router password: no core file and no
// ptrace or /proc/PID/mem reading by other users' processes may show it.
void noCoreDumps() {
  struct rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string_view cmd = argv[1];
  if (cmd == "-v" || cmd == "--version") {
    std::printf("%s %s-%s\n", orvapi::paths::kProgram, orvapi::paths::kVersion,
                orvapi::paths::kRelease);
    return 0;
  }
  if (cmd == "call") {
    namespace env = orvapi::envelope;
    if (argc < 3) {
      orvapi::emit(env::Err(env::E(env::kBadRequest, "missing method")));
      return 0;
    }
    installFaultHandler();
    noCoreDumps();
    orvapi::Args args = orvapi::readArgs(0);
    orvapi::emit(orvapi::dispatch(argv[2], args));
    return 0;
  }
  if (cmd == "list") {
    orvapi::emit(orvapi::methodList());
    return 0;
  }
  // Usage errors exit 2, as the platform's commands do; rpcd only ever
  // runs "list" and "call".
  std::fputs(kUsage, stderr);
  return 2;
}
