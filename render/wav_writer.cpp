// SPDX-License-Identifier: MIT
#include "wav_writer.h"

#include <cstdio>

#include "file_replace.h"

namespace {

bool write_id(FILE* file, const char* id) { return std::fwrite(id, 1, 4, file) == 4; }

bool write_byte(FILE* file, unsigned value) { return std::fputc(static_cast<int>(value), file) != EOF; }

bool write_u16_le(FILE* file, uint16_t value) {
  return write_byte(file, value & 0xFFu) && write_byte(file, (value >> 8) & 0xFFu);
}

bool write_u32_le(FILE* file, uint32_t value) {
  return write_byte(file, value & 0xFFu) && write_byte(file, (value >> 8) & 0xFFu) &&
         write_byte(file, (value >> 16) & 0xFFu) && write_byte(file, (value >> 24) & 0xFFu);
}

// Each sample low byte first, whatever the host's byte order.
bool write_samples(FILE* file, const int16_t* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!write_u16_le(file, static_cast<uint16_t>(samples[i]))) return false;
  }
  return true;
}

}  // namespace

bool wav_write_mono16_to(FILE* file, const int16_t* samples, int32_t count, int32_t rate) {
  // The size fields wrap in 32 bits like the format's own fields do; the
  // caller keeps count within range.
  const uint32_t data_bytes = static_cast<uint32_t>(count) * 2u;
  const uint32_t byte_rate = static_cast<uint32_t>(rate) * 2u;
  return write_id(file, "RIFF") && write_u32_le(file, data_bytes + 36u) && write_id(file, "WAVE") &&
         write_id(file, "fmt ") && write_byte(file, 16) && write_byte(file, 0) && write_byte(file, 0) &&
         write_byte(file, 0) && write_byte(file, 1) && write_byte(file, 0) && write_byte(file, 1) &&
         write_byte(file, 0) && write_u32_le(file, static_cast<uint32_t>(rate)) &&
         write_u32_le(file, byte_rate) && write_byte(file, 2) && write_byte(file, 0) &&
         write_byte(file, 16) && write_byte(file, 0) && write_id(file, "data") &&
         write_u32_le(file, data_bytes) && write_samples(file, samples, count);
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
  const WavContent content = {samples, count, rate};
  return file_replace(path, write_wav, &content);
}
