// SPDX-License-Identifier: MIT
// libFuzzer target: any bytes as a recording, through the one reader by the
// analysis's rules and by the import's, then what each program does next
// with what was read (a window's measures; the firing events and the
// layers). Built by the fuzz preset (clang, libFuzzer,
// AddressSanitizer, UndefinedBehaviorSanitizer); `make fuzz` runs it.
//
// The bytes are handed over as a file in memory (memfd), named by its
// /proc/self/fd path, so the reader opens it as it opens a user's file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "profile_analysis.h"
#include "profile_import.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("recording", 0);
  if (fd < 0) return 0;
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  // The analysis at a fixed firing rate (its --fixed-rpm), the import at a
  // given steady speed (FILE@RPM): what follows the reader, without the
  // firing-rate track, whose search over every candidate rate would take
  // nine tenths of each run and reads nothing the reader has not checked.
  std::vector<float> x;
  std::string error;
  if (profile_read_audio(path.c_str(), &x, &error)) {
    ProfileTrack track;
    track.rate_hz.assign(static_cast<size_t>(profile_duration(x) / track.hop_s) + 1, 40.0);
    track.strength.assign(track.rate_hz.size(), 1.0);
    profile_measure_window(x, 0.0, 1.0, track);
  }
  ImportInput input;
  if (import_parse_input(path + "@1200", &input, &error)) {
    ImportRecording rec;
    import_read_recording(input, ImportOptions{}, &rec, &error);
  }
  close(fd);
  return 0;
}
