// SPDX-License-Identifier: MIT
// Writes the samples the live output must carry from the moment the engine is
// started in a fresh window: the synthesiser's start-up at 576 rpm with all
// three layers on, through the live output stage at volume 1.0 (gain 1.6), as
// the shared toolkit's reference stream computes it. The window's end-to-end
// test compares the captured device stream with it.
//
//   gui_startup_reference COUNT FILE    writes COUNT int16 samples (native order)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "reference_stream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COUNT FILE\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  if (count <= 0) return 2;

  const std::vector<int16_t> out =
      test_support::reference_stream(test_support::engine_on_state(), static_cast<size_t>(count));

  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) return 1;
  const size_t written = std::fwrite(out.data(), sizeof(int16_t), out.size(), f);
  return std::fclose(f) == 0 && written == out.size() ? 0 : 1;
}
