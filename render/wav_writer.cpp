// SPDX-License-Identifier: MIT
#include "wav_writer.h"

#include <cstdio>

#include "file_replace.h"
#include "wav_header.h"

namespace {

// fputc returns the byte as an unsigned char value, so writing 0xFF yields 255 and is not mistaken
// for EOF.
bool write_byte(FILE* file, unsigned value) { return std::fputc(static_cast<int>(value), file) != EOF; }

bool write_u16_le(FILE* file, uint16_t value) {
  return write_byte(file, value & 0xFFu) && write_byte(file, (value >> 8) & 0xFFu);
}

// Each sample low byte first, whatever the host's byte order.
bool write_samples(FILE* file, const int16_t* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    // The cast keeps the bit pattern: -2 becomes 0xFFFE and goes out as FE FF. The first failed
    // byte ends the loop.
    if (!write_u16_le(file, static_cast<uint16_t>(samples[i]))) return false;
  }
  return true;
}

}  // namespace

bool wav_write_mono16_to(FILE* file, const int16_t* samples, int32_t count, int32_t rate) {
  uint8_t header[WAV_HEADER_BYTES];
  wav_header_mono16(header, count, rate);
  // The header must go first, and && skips the samples when it comes up short. A count of 0 leaves
  // just the 44 header bytes.
  return std::fwrite(header, 1, sizeof header, file) == sizeof header && write_samples(file, samples, count);
}

namespace {

// What file_replace writes: the caller's samples as one WAV file.
struct WavContent {
  const int16_t* samples;
  int32_t count;
  int32_t rate;
};

bool write_wav(FILE* file, const void* context) {
  const WavContent* content = static_cast<const WavContent*>(context);
  return wav_write_mono16_to(file, content->samples, content->count, content->rate);
}

}  // namespace

int wav_write_mono16(const char* path, const int16_t* samples, int32_t count, int32_t rate) {
  // A local is enough here, because file_replace calls write_wav before it returns and does not
  // keep the pointer.
  const WavContent content = {samples, count, rate};
  return file_replace(path, write_wav, &content);
}
