// SPDX-License-Identifier: MIT
// The integer forms the microcontrollers without a floating-point unit run
// (engine_mix_soft.cpp) against the float ones the host runs: the stretch
// mixer on random stretches of the real grains, with voice gains of every
// kind (typical, zero, subnormal, tiny, huge, infinite, NaN) and fades, and
// the output stage on samples and gains of every kind. The same bits, NaN
// results aside (any NaN for any NaN).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine_banks.h"
#include "engine_block.h"
#include "engine_profile.h"
#include "engine_sound.h"

namespace {

bool same(float a, float b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// A gain of a random kind: mostly what voices have, sometimes an edge.
float any_gain(std::mt19937& rng) {
  std::uniform_real_distribution<float> typical(-1.5f, 1.5f);
  switch (rng() % 16) {
    case 0: return 0.0f;
    case 1: return -0.0f;
    case 2: return std::bit_cast<float>(static_cast<uint32_t>(rng()) & 0x807FFFFFu);  // subnormal
    case 3: return std::ldexp(typical(rng), -120 - static_cast<int>(rng() % 10));     // products near 2^-126
    case 4: return std::ldexp(typical(rng), 120 + static_cast<int>(rng() % 8));       // products near overflow
    case 5: return (rng() & 1) != 0 ? INFINITY : -INFINITY;
    case 6: return NAN;
    default: return typical(rng);
  }
}

TEST(SoftMix, StretchesMixAsTheFloatMixerDoes) {
  std::mt19937 rng(0x9273u);
  std::vector<float> want(ENGINE_STRETCH_MAX), got(ENGINE_STRETCH_MAX);
  std::vector<float> fade(ENGINE_STRETCH_MAX + ENGINE_MIX_TILE);
  long samples = 0;
  for (int round = 0; round < 20000; ++round) {
    const int length = 1 + static_cast<int>(rng() % ENGINE_STRETCH_MAX);
    const int count = static_cast<int>(rng() % (ENGINE_VOICES + 1));
    const bool edges = round % 4 == 0;
    EngineVoiceSpan spans[ENGINE_VOICES];
    for (int k = 0; k < count; ++k) {
      const GrainRef& g = engine_banks[rng() % 3][rng() % 3][rng() % GRAINS_PER_BANK];
      const int position = static_cast<int>(rng() % g.length);
      const int left = g.length - position;
      const int n = left < length ? left : length;
      const float gain = edges ? any_gain(rng) : std::uniform_real_distribution<float>(0.0f, 1.2f)(rng);
      spans[k] = EngineVoiceSpan{g.data, g.length, position, gain, n};
    }
    const bool faded = rng() % 3 == 0;
    for (int j = 0; j < length; ++j) fade[j] = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    if (edges && faded) fade[rng() % length] = any_gain(rng);
    engine_mix_grains(want.data(), length, spans, count, faded ? fade.data() : nullptr);
    engine_mix_grains_soft(got.data(), length, spans, count, faded ? fade.data() : nullptr);
    for (int j = 0; j < length; ++j) {
      ASSERT_TRUE(same(got[j], want[j])) << "round " << round << " sample " << j << ": " << got[j] << " vs "
                                         << want[j];
    }
    samples += length;
  }
  EXPECT_GT(samples, 4000000);
}

TEST(SoftMix, OutputStageGivesTheSameValues) {
  std::mt19937 rng(5);
  const float gains[] = {0.0f, 1.6f, 0.8f, 0.016f, 1.0e-30f, 3.0e38f, INFINITY, NAN, -1.6f};
  std::vector<float> samples(4096);
  std::vector<int16_t> got(samples.size());
  for (float gain : gains) {
    for (int round = 0; round < 100; ++round) {
      for (float& s : samples) {
        switch (rng() % 8) {
          case 0: s = std::bit_cast<float>(static_cast<uint32_t>(rng())); break;  // anything, NaN included
          case 1: s = std::uniform_real_distribution<float>(-40.0f, 40.0f)(rng); break;
          default: s = std::uniform_real_distribution<float>(-1.2f, 1.2f)(rng); break;
        }
      }
      engine_output_s16_soft(got.data(), samples.data(), static_cast<int>(samples.size()), gain);
      for (size_t k = 0; k < samples.size(); ++k) {
        ASSERT_EQ(got[k], engine_output_s16(samples[k] * gain)) << samples[k] << " * " << gain;
      }
    }
  }
  // The edges of the clamp and of the truncation.
  const float edges[] = {1.0f, -1.0f, std::nextafter(1.0f, 2.0f), std::nextafter(-1.0f, -2.0f), 0.0f, -0.0f,
                         1.0f / 32767.0f, -1.0f / 32767.0f, 0.5f / 32767.0f, 1.0e-40f, 3.4e38f, -3.4e38f};
  for (float x : edges) {
    int16_t out = 0;
    engine_output_s16_soft(&out, &x, 1, 1.0f);
    EXPECT_EQ(out, engine_output_s16(x)) << x;
  }
}

}  // namespace
