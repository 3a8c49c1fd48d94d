// Runners for outside programs shared by the slow collectors (their paths,
// programs and limits are in paths.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "collect/collect.h"
#include "collect/fields.h"
#include "paths.h"

namespace orvd::collect {

using namespace std::chrono_literals;

// Whether `program` is an executable file in one of the $PATH directories
// (taken below env.root, so fixture trees can provide or hide programs).
bool onPath(std::string_view program, const Env& env);

// Outcome of one outside command: the captured output, and an empty error
// text on success ("exit status 1", "timed out", "start failed: ...").
struct CmdOut {
  std::string output;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Runs `program` with `args` (never through a shell), killing it at `limit`;
// standard output and error are captured together. Fails when the program
// cannot start, exits non-zero or is killed at the limit.
CmdOut execTimeout(std::chrono::milliseconds limit, const std::string& program,
                   const std::vector<std::string>& args, const Env& env);

// Reads a file whole, up to the output cap; false when it cannot be read.
bool readSmallFile(const std::string& path, std::string& out);

}  // namespace orvd::collect
