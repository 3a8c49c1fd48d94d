// The daemon's command line. Its settings come from tarvex.main and the
// environment, so the only arguments are --help and --version.
#pragma once

enum {
  ARGS_RUN = 0,  // no arguments: start the daemon
  ARGS_HELP,     // -h, --help: usage on stdout, exit 0
  ARGS_VERSION,  // -v, --version: version line on stdout, exit 0
  ARGS_BAD,      // anything else: message and usage on stderr, exit 2
};

// argv[0] is the program name. On ARGS_BAD, *bad is the index of the first
// argument that was not understood (a second argument counts as one).
int parse_args(int argc, const char* const* argv, int* bad);

extern const char ww_usage[];
