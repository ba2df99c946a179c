// SPDX-License-Identifier: MIT
// paced_sound_server: the paced private PulseAudio server
// (paced_sound_server.sh) as a test fixture, and bounded runs of helper
// programs. POSIX only.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace test_support {

// Runs a program found on PATH in this process's environment. Its standard
// streams are this process's, or, with `output` given, its output goes to
// that file (replaced) and its input and error streams to /dev/null. Returns
// its pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const char* output = nullptr);

// Waits for the child `pid` at most `limit`; returns its wait status, or -1
// when it did not end in time.
int wait_exit(pid_t pid, std::chrono::milliseconds limit);

// The server in a private directory of its own. start() brings it up and
// points this process's environment (libpulse, and so ALSA's pulse plugin)
// at it; the destructor stops it and takes the environment back.
class PacedSoundServer {
 public:
  PacedSoundServer() = default;
  ~PacedSoundServer();
  PacedSoundServer(const PacedSoundServer&) = delete;
  PacedSoundServer& operator=(const PacedSoundServer&) = delete;

  // Whether the server answers, within about 10 s.
  bool start();
  // The server's process id, from the pid file its script keeps; -1 when
  // there is none.
  pid_t pid() const;
  // Ends the server as a crash would; its clients find the connection gone.
  void kill_hard();
  // A private directory beside the server's, for the test's own files.
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string runtime_;
  bool started_ = false;
};

}  // namespace test_support
