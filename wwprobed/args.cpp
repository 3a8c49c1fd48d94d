/*
 * Maps the daemon's command line to one of the ARGS_ codes and reports which argument was at
 * fault.
 */
#include "args.h"

#include <string.h>

#include "paths.h"

const char ww_usage[] =
    "Usage: wwprobed [--help | --version]\n"
    "Modem scan daemon: serves requests on " WW_SOCKET_PATH " (send them\n"
    "with wwprobec), runs in the foreground and logs to syslog.\n"
    "Settings: tarvex.main.* in UCI; TARVEX_SCAN_LOG_LEVEL overrides the log level.\n";

int parse_args(int argc, const char* const* argv, int* bad) {
  if (argc <= 1) return ARGS_RUN;
  const char* a = argv[1];
  int kind = ARGS_BAD;
  if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) kind = ARGS_HELP;
  if (strcmp(a, "-v") == 0 || strcmp(a, "--version") == 0) kind = ARGS_VERSION;
  // An unknown first argument is reported before a surplus second one: "--help x" gives index 2,
  // "x --help" gives 1.
  if (kind == ARGS_BAD || argc > 2) {
    *bad = kind == ARGS_BAD ? 1 : 2;
    return ARGS_BAD;
  }
  return kind;
}
