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

// Runs argv[0] (in the directory `cwd` when it is not empty, its output
// streams on /dev/null) and sends it `signal_number` the moment a file whose
// name holds ".tmp-" is created in `watched` (inotify tells), or SIGKILL
// once `limit_ms` has passed without one. Returns the child's wait status;
// *signalled says whether the signal was sent.
int run_signalled_at_temporary_file(std::vector<std::string> argv, const std::string& watched, const std::string& cwd,
                                    int signal_number, int limit_ms, bool* signalled);

}  // namespace test_support
