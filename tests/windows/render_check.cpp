// SPDX-License-Identifier: MIT
// Checks a WAV file written by engine_sound_render against the bytes this
// build's own synthesiser gives: 2.6 s of start-up and idle at 576 rpm, 96000
// samples through the renderer's conversion, behind the canonical 44-byte
// header. Built for Windows, it shows that the .exe writes what the engine
// compiled for Windows computes; the native comparison in render_test.cmake
// shows that this is also what the Linux build writes.
//
// Usage: render_check FILE. Exit status 0 when FILE holds exactly the expected
// bytes; 1, with the first difference on standard error, otherwise.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "reference_stream.h"

namespace {

constexpr size_t SAMPLES = 96000;

void put_le(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void put_id(std::vector<uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(id[i]));
}

std::vector<uint8_t> expected_file() {
  std::vector<uint8_t> out;
  put_id(out, "RIFF");
  put_le(out, 2u * SAMPLES + 36u, 4);
  put_id(out, "WAVE");
  put_id(out, "fmt ");
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // integer PCM
  put_le(out, 1, 2);  // one channel
  put_le(out, 12000, 4);
  put_le(out, 24000, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  put_id(out, "data");
  put_le(out, 2u * SAMPLES, 4);

  // The engine started at 576 rpm with every layer on, through the shared
  // toolkit's conversion at gain 1.6, written out independently of the
  // renderer's own copy.
  const std::vector<int16_t> samples =
      test_support::reference_stream(test_support::engine_on_state(), SAMPLES);
  for (const int16_t sample : samples) put_le(out, static_cast<uint16_t>(sample), 2);
  return out;
}

std::vector<uint8_t> read_file(const char* path, bool* ok) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  *ok = f != nullptr;
  if (f == nullptr) return bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_check FILE\n");
    return 2;
  }
  bool ok = false;
  const std::vector<uint8_t> got = read_file(argv[1], &ok);
  if (!ok) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> want = expected_file();
  if (got.size() != want.size()) {
    std::fprintf(stderr, "%s: %zu bytes, expected %zu\n", argv[1], got.size(), want.size());
    return 1;
  }
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      std::fprintf(stderr, "%s: byte %zu is %u, expected %u\n", argv[1], i, got[i], want[i]);
      return 1;
    }
  }
  // Against a silent engine the comparison would say little.
  size_t sounding = 0;
  for (size_t i = 44; i < want.size(); i += 2) sounding += want[i] != 0 || want[i + 1] != 0;
  if (sounding < SAMPLES / 10) {
    std::fprintf(stderr, "the expected render is almost silent: %zu non-zero samples\n", sounding);
    return 1;
  }
  return 0;
}
