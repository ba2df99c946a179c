// SPDX-License-Identifier: MIT
// run_program: a child program run with its output and error streams on
// pipes (so neither is a terminal), both captured, under a deadline. POSIX.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ProgramResult {
  int exit_status = -1;  // -1: did not exit normally, or did not finish in time
  std::string out;
  std::string err;
  long peak_kb = 0;  // the child's peak resident memory, in KiB
};

// Runs argv[0] with the arguments argv[1..], killing it once `limit_ms` has
// passed. `in_child`, when given, runs in the child between fork and exec,
// before the streams are redirected: it may only make async-signal-safe calls
// and ends the child with _exit when its set-up fails.
ProgramResult run_program(std::vector<std::string> argv, int limit_ms,
                          const std::function<void()>& in_child = {});

}  // namespace test_support
