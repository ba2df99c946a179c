// SPDX-License-Identifier: MIT
// wav_header: the 44 bytes that begin a mono 16-bit PCM WAV file, built byte
// by byte (every field low byte first), so they are the same on every host.
// The WAV writer writes them; the firmware's test runner hashes them with
// the renderer's samples. Freestanding.
#pragma once

#include <stdint.h>

constexpr int WAV_HEADER_BYTES = 44;

// RIFF size, "WAVE", a 16-byte "fmt " chunk (PCM, one channel, `rate`
// samples per second, 16 bits), then the "data" chunk's id and size for
// `count` samples. The size fields wrap in 32 bits like the format's own
// fields do; the caller keeps count within range.
inline void wav_header_mono16(uint8_t header[WAV_HEADER_BYTES], int32_t count, int32_t rate) {
  const uint32_t data_bytes = static_cast<uint32_t>(count) * 2u;
  const uint32_t fields[] = {data_bytes + 36u, 16u, static_cast<uint32_t>(rate), static_cast<uint32_t>(rate) * 2u,
                             data_bytes};
  uint8_t* p = header;
  auto id = [&p](const char* text) {
    for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(text[i]);
  };
  auto u16 = [&p](uint32_t v) {
    *p++ = static_cast<uint8_t>(v);
    *p++ = static_cast<uint8_t>(v >> 8);
  };
  auto u32 = [&p, &u16](uint32_t v) {
    u16(v & 0xFFFFu);
    u16(v >> 16);
  };
  id("RIFF");
  u32(fields[0]);
  id("WAVE");
  id("fmt ");
  u32(fields[1]);
  u16(1);  // PCM
  u16(1);  // one channel
  u32(fields[2]);
  u32(fields[3]);
  u16(2);   // bytes per frame
  u16(16);  // bits per sample
  id("data");
  u32(fields[4]);
}
