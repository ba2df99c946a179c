// SPDX-License-Identifier: MIT
// Helpers of the audio device tests only: ALSA configurations, the growing
// capture, standard error caught in a file, and where a captured stream
// switched from one state to another.
// The temporary directory, the reference stream and the paced sound server
// come from the shared toolkit (tests/support).
#pragma once

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reference_stream.h"
#include "temp_dir.h"
#include "wait_until.h"

namespace audio_test {

using namespace test_support;
using Clock = std::chrono::steady_clock;

// Makes alsa-lib read only `config_path` from the next open on. alsa-lib
// caches its configuration for the process, so the cache is dropped too.
inline void use_alsa_config(const fs::path& config_path) {
  setenv("ALSA_CONFIG_PATH", config_path.c_str(), 1);
  snd_config_update_free_global();
}

// "default" is the file plugin writing every sample to `capture_path` in front
// of `slave` ("{ type null }" unpaced, "{ type pulse }" paced).
inline std::string capture_config(const fs::path& capture_path, const std::string& slave) {
  return "pcm.!default { type file  slave.pcm " + slave + "  file \"" + capture_path.string() +
         "\"  format \"raw\" }\n";
}

inline size_t captured_samples(const fs::path& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 2 : 0;
}

// Waits until the capture holds at least `samples` samples or `limit` has
// passed. Returns whether it got them.
inline bool wait_for_samples(const fs::path& path, size_t samples,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return wait_until([&] { return captured_samples(path) >= samples; }, limit);
}

// Standard error into a file for as long as the object lives (or until
// restore), so a test can read what was printed.
class StderrToFile {
 public:
  explicit StderrToFile(const fs::path& path) : path_(path) {
    std::fflush(stderr);
    saved_ = dup(2);
    int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
  }
  ~StderrToFile() { restore(); }
  StderrToFile(const StderrToFile&) = delete;
  StderrToFile& operator=(const StderrToFile&) = delete;
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
  }
  std::vector<std::string> lines() const {
    std::ifstream in(path_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  bool wait_for_lines(size_t n, std::chrono::milliseconds limit) const {
    return wait_until([&] { return lines().size() >= n; }, limit);
  }

 private:
  fs::path path_;
  int saved_ = -1;
};

// Finds the block at which the stream switched from `first` to `second`:
// the switch happened just before the first non-zero block or up to a few
// blocks earlier (where the new state still sounded silent). Returns the
// block, or nothing when no switch point reproduces the capture exactly.
inline std::optional<size_t> find_switch_block(const std::vector<int16_t>& captured,
                                               const VehicleSoundState& first, const VehicleSoundState& second) {
  const size_t nz = static_cast<size_t>(
      std::find_if(captured.begin(), captured.end(), [](int16_t v) { return v != 0; }) - captured.begin());
  const size_t last = nz / BLOCK;
  for (size_t k = last + 1; k-- > 0 && k + 64 >= last;) {
    if (reference_stream(first, second, k, captured.size()) == captured) return k;
  }
  return std::nullopt;
}

}  // namespace audio_test
