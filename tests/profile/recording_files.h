// SPDX-License-Identifier: MIT
// Recordings for the reader's tests: sound files written through libsndfile,
// and WAV and FLAC files with their headers set by hand, byte by byte, to say
// what a hostile or a streamed file says.
#pragma once

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace recording_files {

namespace fs = test_support::fs;

// `frames` interleaved frames of `channels` through libsndfile (16-bit WAV
// unless told).
inline void write_sound(const fs::path& path, const std::vector<float>& frames, int rate, int channels,
                        int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(sf_write_float(f, frames.data(), static_cast<sf_count_t>(frames.size())),
            static_cast<sf_count_t>(frames.size()));
  sf_close(f);
}

// A tone with a pulse of loudness at 20 Hz, `seconds` long at `rate`.
inline std::vector<float> pulsing_tone(double seconds, int rate) {
  std::vector<float> x(static_cast<size_t>(seconds * rate));
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    x[i] = static_cast<float>(0.3 * (0.6 + 0.4 * std::sin(2.0 * M_PI * 20.0 * t)) * std::sin(2.0 * M_PI * 220.0 * t));
  }
  return x;
}

inline void put_le(std::vector<uint8_t>& b, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A WAV file: the 44-byte header with the given fields, then `data`.
// `format` 1 is integer PCM, 3 float. `declared` is the data chunk's size
// field (by default the data's true size); the RIFF size follows it.
struct WavHeader {
  uint32_t rate = 12000;
  uint16_t channels = 1;
  uint16_t bits = 16;
  uint16_t format = 1;
  int64_t declared = -1;
};
inline std::vector<uint8_t> wav_bytes(const WavHeader& h, const std::vector<uint8_t>& data) {
  const uint32_t size = h.declared >= 0 ? static_cast<uint32_t>(h.declared) : static_cast<uint32_t>(data.size());
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F'};
  put_le(b, size == 0xffffffffu ? size : size + 36, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  put_le(b, 16, 4);
  put_le(b, h.format, 2);
  put_le(b, h.channels, 2);
  put_le(b, h.rate, 4);
  put_le(b, static_cast<uint64_t>(h.rate) * h.channels * h.bits / 8, 4);
  put_le(b, h.channels * h.bits / 8, 2);
  put_le(b, h.bits, 2);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  put_le(b, size, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Samples as 16-bit little-endian PCM bytes.
inline std::vector<uint8_t> pcm16(const std::vector<float>& x) {
  std::vector<uint8_t> b;
  for (float v : x) put_le(b, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0f))), 2);
  return b;
}

// Samples as 32-bit float bytes.
inline std::vector<uint8_t> float32(const std::vector<float>& x) {
  std::vector<uint8_t> b;
  for (float v : x) {
    uint32_t u = 0;
    std::memcpy(&u, &v, 4);
    put_le(b, u, 4);
  }
  return b;
}

// A FLAC file's bytes with the total sample count of its STREAMINFO block
// (36 bits at bytes 21.5-25, right after "fLaC" and the block's header) set
// to `total`; 0 is a legal "unknown", as a stream written to a pipe has.
inline std::vector<uint8_t> flac_with_total(std::vector<uint8_t> flac, uint64_t total) {
  EXPECT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
  flac[21] = static_cast<uint8_t>((flac[21] & 0xf0) | ((total >> 32) & 0x0f));
  for (int i = 0; i < 4; ++i) flac[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(total >> (24 - 8 * i));
  return flac;
}

}  // namespace recording_files
