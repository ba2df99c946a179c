// SPDX-License-Identifier: MIT
// What the private sound server actually played: its null sink's monitor,
// recorded by parec into a file, bit exact. Used by the paced suites next to
// the file plugin's capture, which holds what was written.
#pragma once

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "paced_sound_server.h"

namespace audio_test {

class MonitorCapture {
 public:
  // Starts recording into `path` (replaced). Returns whether parec started.
  bool start(const fs::path& path) {
    stop();
    path_ = path;
    pid_ = spawn({"parec", "-d", "nullsink.monitor", "--format=s16le", "--rate=12000", "--channels=1",
                  "--latency-msec=10"},
                 path.c_str());
    return pid_ > 0;
  }

  // Ends parec (it flushes what it holds on SIGTERM) and waits for it.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (wait_exit(pid_, std::chrono::seconds(5)) < 0) {
        ::kill(pid_, SIGKILL);
        wait_exit(pid_, std::chrono::seconds(5));
      }
      pid_ = -1;
    }
  }

  ~MonitorCapture() { stop(); }

  std::vector<int16_t> samples() const { return read_samples(path_); }

  // Waits until the recording holds a non-zero sample at or after sample
  // `from`, at most `limit`. Returns whether one came.
  bool wait_for_sound(size_t from, std::chrono::milliseconds limit) const {
    return wait_until(
        [&] {
          std::vector<int16_t> m = samples();
          return m.size() > from &&
                 std::any_of(m.begin() + static_cast<long>(from), m.end(), [](int16_t v) { return v != 0; });
        },
        limit);
  }

 private:
  fs::path path_;
  pid_t pid_ = -1;
};

// The longest stretch of exact zeros strictly inside `s` (between its first
// and its last non-zero sample): a gap inserted into a sounding stream shows
// up here, leading and trailing silence do not.
inline size_t longest_inner_silence(const std::vector<int16_t>& s) {
  auto first = std::find_if(s.begin(), s.end(), [](int16_t v) { return v != 0; });
  auto last = std::find_if(s.rbegin(), s.rend(), [](int16_t v) { return v != 0; });
  if (first == s.end()) return 0;
  size_t longest = 0, run = 0;
  for (auto it = first; it != last.base(); ++it) {
    run = *it == 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return longest;
}

}  // namespace audio_test
