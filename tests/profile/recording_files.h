// SPDX-License-Identifier: MIT
// Recordings for the reader's and the importer's tests: sound files written
// through libsndfile, sounds made here (a pulsing tone, a tune), and WAV and
// FLAC files with their headers set by hand, byte by byte, to say what a
// hostile or a streamed file says.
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

// The next of a repeatable run of white noise from -1 to 1 (a 32-bit
// xorshift generator; *state must not start at nought).
inline double white_noise(uint32_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return static_cast<double>(*state) / 2147483648.0 - 1.0;
}

// A tune with a steady beat, `seconds` long at 12000 Hz: a bass line of
// one note a beat (ten harmonics each), a three-note chord held over four
// beats, a drum on every beat and a hi-hat between. Its loudness holds as
// an engine's does, and its bass gives a rate to track.
inline std::vector<float> tune_with_a_beat(double seconds, double beat_s) {
  constexpr int RATE = 12000;
  const double bass[8] = {55.0, 55.0, 43.65, 49.0, 65.41, 55.0, 43.65, 49.0};
  const double chords[4][3] = {
      {220.0, 277.18, 329.63}, {174.61, 220.0, 261.63}, {196.0, 246.94, 293.66}, {261.63, 329.63, 392.0}};
  uint32_t state = 0x9E3779B9u;
  std::vector<float> x(static_cast<size_t>(seconds * RATE));
  double bass_phase = 0.0, chord_phase[3] = {0.0, 0.0, 0.0}, last_noise = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / RATE;
    const size_t beat = static_cast<size_t>(t / beat_s);
    const double since_beat = t - static_cast<double>(beat) * beat_s;
    const double since_offbeat = std::fmod(t + beat_s / 2.0, beat_s);
    bass_phase += bass[beat % 8] / RATE;
    double v = 0.0;
    for (int k = 1; k <= 10; ++k) v += 0.12 / k * std::sin(2.0 * M_PI * k * bass_phase);
    for (int c = 0; c < 3; ++c) {
      chord_phase[c] += chords[(beat / 4) % 4][c] / RATE;
      v += 0.06 * (std::sin(2.0 * M_PI * chord_phase[c]) + 0.5 * std::sin(4.0 * M_PI * chord_phase[c]));
    }
    const double n = white_noise(&state);
    v += 0.5 * std::exp(-since_beat / 0.04) * (0.6 * n + std::sin(2.0 * M_PI * 60.0 * since_beat));
    v += 0.15 * std::exp(-since_offbeat / 0.02) * (n - last_noise);
    last_noise = n;
    x[i] = static_cast<float>(0.6 * v);  // peaks under 0.9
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
