// SPDX-License-Identifier: MIT
#include "reference_stream.h"

#include <algorithm>
#include <cmath>

#include "engine_sound.h"
#include "temp_dir.h"

namespace test_support {

// Computes expected 16-bit streams and compares them with captured ones. reference_stream drives a
// single engine through blocks of BLOCK samples, setting its controls before each block and
// passing each sample through pcm16_oracle. read_samples loads a capture into the same form, and
// first_difference finds where the two part.
int16_t pcm16_oracle(float sample, float gain) {
  const float x = sample * gain;
  // Sample 0.5 at gain 1.6 gives x = 0.8, y of about 0.699 and the value 22913. The curve passes 1
  // once |x| exceeds about 1.22, hence the limits below.
  const float y = x / (std::fabs(x) * 0.18f + 1.0f);
  if (y > 1.0f) return 32767;
  if (y < -1.0f) return -32767;
  return static_cast<int16_t>(y * 32767.0f);
}

VehicleSoundState engine_on_state() {
  VehicleSoundState s;
  vehicle_sound_state_init(&s);
  s.engine_running = 1;
  return s;
}

std::vector<int16_t> reference_stream(const VehicleSoundState& first, const VehicleSoundState& second,
                                      size_t switch_block, size_t samples, const GrainRef* const (*banks)[3]) {
  EngineSound engine;
  engine_init(&engine);
  engine_set_banks(&engine, banks);
  std::vector<int16_t> out;
  out.reserve(samples + BLOCK);
  for (size_t block = 0; out.size() < samples; ++block) {
    const VehicleSoundState& s = block < switch_block ? first : second;
    engine_set_rpm(&engine, s.rpm);
    engine_set_running(&engine, s.engine_running);
    engine_set_layers(&engine, s.layer_k, s.layer_body, s.layer_bark);
    // With the sound off the engine is still stepped, so its phase and random state move on as if
    // it were heard.
    const float gain = s.sound_enabled != 0 ? s.volume * 1.6f : 0.0f;
    for (size_t n = 0; n < BLOCK; ++n) {
      out.push_back(pcm16_oracle(engine_generate_sample(&engine, ENGINE_SOUND_DT), gain));
    }
  }
  // Whole blocks are rendered and the surplus cut: 1000 samples take two blocks, 1024.
  out.resize(samples);
  return out;
}

std::vector<int16_t> reference_stream(const VehicleSoundState& state, size_t samples,
                                      const GrainRef* const (*banks)[3]) {
  // Switching at block 0 means the second state applies from the start.
  return reference_stream(state, state, 0, samples, banks);
}

std::vector<int16_t> read_samples(const std::filesystem::path& path) {
  const std::vector<uint8_t> bytes = read_bytes(path);
  // An odd trailing byte is dropped.
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return samples;
}

size_t first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  const auto end = a.begin() + static_cast<std::ptrdiff_t>(n);
  // Equal streams and a stream that is a prefix of the other both give the shorter length, so
  // callers need the sizes to tell them apart.
  return static_cast<size_t>(std::mismatch(a.begin(), end, b.begin()).first - a.begin());
}

}  // namespace test_support
