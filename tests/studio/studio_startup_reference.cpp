// SPDX-License-Identifier: MIT
// Writes the samples the studio's live output must carry from the moment the
// engine is started with a profile made from the given recordings: the
// synthesiser with that profile's banks, started at 576 rpm with all three
// layers on, through the live output stage at volume 1.0, as the shared
// toolkit's reference stream computes it. The studio's end-to-end test
// compares the captured device stream with it.
//
//   studio_startup_reference COUNT FILE RECORDING...   COUNT int16 samples (native order)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "reference_stream.h"
#include "profile_import.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s COUNT FILE RECORDING...\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  if (count <= 0) return 2;
  // The importer itself, with its default options, as a user's import.
  std::vector<ImportRecording> recordings(static_cast<size_t>(argc - 3));
  std::string error;
  for (int i = 3; i < argc; ++i) {
    ImportInput input;
    input.arg = input.path = argv[i];
    if (!import_read_recording(input, ImportOptions{}, &recordings[static_cast<size_t>(i - 3)], &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  ImportProfile profile;
  if (!import_build_profile(recordings, &profile, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  ImportBanks banks;
  import_make_banks(profile, &banks);
  const std::vector<int16_t> out =
      test_support::reference_stream(test_support::engine_on_state(), static_cast<size_t>(count), banks.table);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) return 1;
  const size_t written = std::fwrite(out.data(), sizeof(int16_t), out.size(), f);
  return std::fclose(f) == 0 && written == out.size() ? 0 : 1;
}
