// SPDX-License-Identifier: MIT
// engine_generate_block against count calls of engine_generate_sample: every
// output float and the whole record after each block, bit for bit, with each
// stretch mixer the build and processor have: the direct one that reads the
// 8-bit grains (the microcontrollers' only one), and the desktop's four-lane
// and (where the processor has them) eight-lane kernels.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine_banks.h"
#include "engine_block.h"
#include "engine_sound.h"

namespace {

constexpr float DT = ENGINE_SOUND_DT;

uint32_t lcg(uint32_t s) { return s * 1664525u + 1013904223u; }

// The same float to the last bit; any NaN for a NaN, whose sign and payload
// depend on the order in which the compiler put the operands.
bool same_float(float a, float b) {
  return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// The mixers this build and machine can run, each chosen in turn by the tests.
std::vector<int> mixer_choices() {
  std::vector<int> choices;
  for (int m : {ENGINE_MIX_DIRECT, ENGINE_MIX_LANES4, ENGINE_MIX_LANES8}) {
    if (engine_block_mixer_available(m)) choices.push_back(m);
  }
  return choices;
}

// The stretches each mixer mixes from now on. The block form gives the
// per-sample form's samples whichever way it goes, so only this shows that
// the fast path ran, and with the mixer chosen.
struct StretchCount {
  explicit StretchCount(int chosen_mixer) : mixer(chosen_mixer) {
    for (int m = 0; m < 3; ++m) start[m] = engine_block_stretches(m);
  }
  uint32_t by(int m) const { return engine_block_stretches(m) - start[m]; }
  uint32_t chosen() const { return by(mixer); }
  uint32_t other() const { return by(0) + by(1) + by(2) - chosen(); }
  int mixer;
  uint32_t start[3];
};

// Two records driven alike: one through the block form, one per sample.
struct Twin {
  EngineSound block;
  EngineSound single;
  std::vector<float> got, want;
  long compared = 0;

  Twin() {
    engine_init(&block);
    engine_init(&single);
  }
  void set_rpm(float rpm) {
    engine_set_rpm(&block, rpm);
    engine_set_rpm(&single, rpm);
  }
  void set_running(int on) {
    engine_set_running(&block, on);
    engine_set_running(&single, on);
  }
  void set_layers(int k, int body, int bark) {
    engine_set_layers(&block, k, body, bark);
    engine_set_layers(&single, k, body, bark);
  }
  // One block of `count` samples; fails at the first float or record field
  // that differs.
  ::testing::AssertionResult run(int count, float dt = DT) {
    got.assign(static_cast<size_t>(count) + 1, 12345.0f);
    want.assign(static_cast<size_t>(count) + 1, 12345.0f);
    engine_generate_block(&block, dt, got.data(), count);
    for (int i = 0; i < count; ++i) want[i] = engine_generate_sample(&single, dt);
    for (int i = 0; i <= count; ++i) {
      if (std::memcmp(&got[i], &want[i], sizeof(float)) != 0) {
        return ::testing::AssertionFailure() << "sample " << i << " of " << count << " (after " << compared
                                             << "): block " << got[i] << ", per sample " << want[i];
      }
    }
    compared += count;
    if (std::memcmp(&block, &single, sizeof block) != 0) {
      return ::testing::AssertionFailure() << "records differ after " << compared << " samples";
    }
    return ::testing::AssertionSuccess();
  }
  // `total` samples in blocks of `size`.
  ::testing::AssertionResult run_in_blocks(int total, int size, float dt = DT) {
    while (total > 0) {
      const int n = total < size ? total : size;
      ::testing::AssertionResult r = run(n, dt);
      if (!r) return r;
      total -= n;
    }
    return ::testing::AssertionSuccess();
  }
};

// Start-up, four seconds at the speed, shut-down into silence, at speeds on
// and either side of every band edge and at both ends of the range, in
// blocks of 1, 7, 512 and 4096.
TEST(EngineBlock, MatchesPerSampleAtFixedSpeedsAroundEveryBandEdge) {
  const float speeds[] = {480.0f,  576.0f,  577.0f,  949.9f,  950.0f,  950.1f,  1000.0f, 1049.9f, 1050.0f,
                          1050.1f, 1449.9f, 1450.0f, 1450.1f, 1500.0f, 1549.9f, 1550.0f, 1550.1f, 2200.0f};
  const int sizes[] = {1, 7, 512, 4096};
  for (int mixer : mixer_choices()) {
    ASSERT_EQ(engine_block_use_mixer(mixer), 1);
    for (float rpm : speeds) {
      for (int size : sizes) {
        SCOPED_TRACE(::testing::Message() << "mixer " << mixer << ", rpm " << rpm << ", block " << size);
        Twin t;
        const StretchCount stretches(mixer);
        t.set_rpm(rpm);
        t.set_running(1);
        ASSERT_TRUE(t.run_in_blocks(31200 + 48000, size));
        ASSERT_EQ(t.block.state, ENGINE_RUNNING);
        t.set_running(0);
        ASSERT_TRUE(t.run_in_blocks(26400 + 1000, size));
        ASSERT_EQ(t.block.state, ENGINE_OFF);
        // At least one stretch per firing (about 19 a second at 576 rpm)
        // and per block.
        EXPECT_GE(stretches.chosen(), 100u);
        EXPECT_EQ(stretches.other(), 0u);
      }
    }
  }
}

// 480 -> 2200 -> 480 rpm, a new target every 240 samples, each span of 240
// cut into blocks at random points.
TEST(EngineBlock, MatchesPerSampleThroughASweep) {
  for (int mixer : mixer_choices()) {
    ASSERT_EQ(engine_block_use_mixer(mixer), 1);
    SCOPED_TRACE(::testing::Message() << "mixer " << mixer);
    const StretchCount stretches(mixer);
    Twin t;
    t.set_rpm(480.0f);
    t.set_running(1);
    ASSERT_TRUE(t.run_in_blocks(31200, 512));
    uint32_t script = 11;
    const int steps = 600;  // 300 up, 300 down
    for (int k = 0; k <= steps; ++k) {
      const int up = k <= steps / 2 ? k : steps - k;
      t.set_rpm(480.0f + static_cast<float>(up) * (1720.0f / (steps / 2)));
      int left = 240;
      while (left > 0) {
        script = lcg(script);
        int n = 1 + static_cast<int>((script >> 16) % 240);
        if (n > left) n = left;
        ASSERT_TRUE(t.run(n)) << "target step " << k;
        left -= n;
      }
    }
    EXPECT_GE(stretches.chosen(), 1000u);
    EXPECT_EQ(stretches.other(), 0u);
  }
}

// Random speeds, stops during the start-up and the shut-down, restarts,
// layer switches and block lengths from 0 to 4096.
TEST(EngineBlock, MatchesPerSampleThroughRandomStopsRestartsAndLayers) {
  for (int mixer : mixer_choices()) {
    ASSERT_EQ(engine_block_use_mixer(mixer), 1);
    SCOPED_TRACE(::testing::Message() << "mixer " << mixer);
    const StretchCount stretches(mixer);
    Twin t;
    uint32_t script = 2024;
    for (int round = 0; round < 700; ++round) {
      script = lcg(script);
      const uint32_t r = script >> 8;
      switch (r % 8) {
        case 0: t.set_running(1); break;
        case 1: t.set_running(0); break;
        case 2: t.set_layers((r >> 4) & 1, (r >> 5) & 1, (r >> 6) & 1); break;
        default: t.set_rpm(400.0f + static_cast<float>((r >> 4) % 1900)); break;
      }
      script = lcg(script);
      const int n = static_cast<int>((script >> 12) % 4097);
      ASSERT_TRUE(t.run(n)) << "round " << round;
    }
    EXPECT_GT(t.compared, 1000000L);
    EXPECT_GE(stretches.chosen(), 1000u);
    EXPECT_EQ(stretches.other(), 0u);
  }
}

// Steps that are not whole samples leave fractional positions: 1/11025 s
// throughout, and 1.3/12000 s between whole steps, whose voices then play per
// sample until they end.
TEST(EngineBlock, MatchesPerSampleWithStepsThatAreNotWholeSamples) {
  for (int mixer : mixer_choices()) {
    ASSERT_EQ(engine_block_use_mixer(mixer), 1);
    SCOPED_TRACE(::testing::Message() << "mixer " << mixer);
    Twin t;
    t.set_rpm(1200.0f);
    t.set_running(1);
    const StretchCount stretches(mixer);
    ASSERT_TRUE(t.run_in_blocks(40000, 512, 1.0f / 11025.0f));
    EXPECT_EQ(stretches.chosen(), 0u) << "steps that are not whole samples run per sample";
    for (int k = 0; k < 40; ++k) {
      t.set_rpm(500.0f + 40.0f * static_cast<float>(k));
      ASSERT_TRUE(t.run(37, 1.3f / 12000.0f));
      ASSERT_TRUE(t.run(700));
    }
    EXPECT_GT(stretches.chosen(), 0u) << "whole steps go back to the fast path once the voices fit";
  }
}

// The clock's shortcut against one addition at a time, from random phases,
// steps and thresholds, and from steps built to sit exactly halfway between
// two multiples of a binade's spacing (where rounding goes by phase's last
// bit), from zero, negative and tiny phases, and with limits that cut it.
TEST(EngineBlock, ClockRunMatchesSingleAdditions) {
  uint32_t s = 99;
  auto uniform = [&s](float lo, float hi) {
    s = lcg(s);
    return lo + (hi - lo) * static_cast<float>(s >> 8) / 16777216.0f;
  };
  int cases = 0, ties = 0;
  for (int k = 0; k < 200000; ++k) {
    float inc = uniform(0.0012f, 0.0065f);
    float phase = uniform(0.0f, 1.05f);
    if (k % 3 == 0) {
      // A significand ending in binary 1 and `zeros` zeros is halfway
      // between two multiples of u in the binade zeros + 1 above its own:
      // start the phase there.
      s = lcg(s);
      const uint32_t zeros = 3 + (s >> 28) % 6;
      uint32_t bits = std::bit_cast<uint32_t>(inc);
      bits = (bits & ~((2u << zeros) - 1)) | (1u << zeros);
      inc = std::bit_cast<float>(bits);
      const uint32_t binade = (bits >> 23) + zeros + 1;
      phase = std::bit_cast<float>(binade << 23) * uniform(1.0f, 1.99f);
      ++ties;
    }
    if (k % 17 == 0) phase = 0.0f;
    if (k % 19 == 0) phase = -uniform(0.0f, 0.01f);
    if (k % 23 == 0) phase = 1.0e-30f;
    const float threshold = uniform(0.96f, 1.04f);
    const int limit = k % 5 == 0 ? static_cast<int>(uniform(0.0f, 900.0f)) : 2000;
    if (!(phase < threshold)) continue;

    float want = phase;
    int steps = 0;
    while (steps < limit && !(inc + want >= threshold)) {
      want = inc + want;
      ++steps;
    }
    float got = phase;
    const int n = engine_clock_run(&got, inc, threshold, limit);
    ASSERT_EQ(n, steps) << "phase " << phase << " inc " << inc << " threshold " << threshold;
    ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << "phase " << phase << " inc " << inc;
    ++cases;
  }
  EXPECT_GT(cases, 150000);
  EXPECT_GT(ties, 40000);
}

// Banks given at run time (here every compiled grain played backwards, in
// storage of the test's own), then back to the compiled banks while grains
// of the others still sound, and once more with a table that reorders the
// compiled banks.
TEST(EngineBlock, MatchesPerSampleWithBanksGivenAtRunTime) {
  static std::vector<uint8_t> storage;
  static GrainRef reversed[3][3][GRAINS_PER_BANK];
  for (int layer = 0; layer < 3; ++layer)
    for (int band = 0; band < 3; ++band)
      for (int k = 0; k < GRAINS_PER_BANK; ++k) storage.insert(storage.end(), engine_banks[layer][band][k].length, 0);
  size_t used = 0;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const GrainRef& g = engine_banks[layer][band][k];
        for (int i = 0; i < g.length; ++i) storage[used + i] = g.data[g.length - 1 - i];
        reversed[layer][band][k] = GrainRef{storage.data() + used, g.length};
        used += g.length;
      }
    }
  }
  const GrainRef* const reversed_table[3][3] = {{reversed[0][0], reversed[0][1], reversed[0][2]},
                                                {reversed[1][0], reversed[1][1], reversed[1][2]},
                                                {reversed[2][0], reversed[2][1], reversed[2][2]}};
  const GrainRef* const reordered_table[3][3] = {{engine_banks[2][0], engine_banks[2][1], engine_banks[2][2]},
                                                 {engine_banks[0][0], engine_banks[0][1], engine_banks[0][2]},
                                                 {engine_banks[1][0], engine_banks[1][1], engine_banks[1][2]}};
  for (int mixer : mixer_choices()) {
    ASSERT_EQ(engine_block_use_mixer(mixer), 1);
    SCOPED_TRACE(::testing::Message() << "mixer " << mixer);
    Twin t;
    t.set_rpm(1300.0f);
    t.set_running(1);
    engine_set_banks(&t.block, reversed_table);
    engine_set_banks(&t.single, reversed_table);
    const StretchCount given(mixer);
    ASSERT_TRUE(t.run_in_blocks(31200 + 6000, 512));
    ASSERT_TRUE(t.run(100));
    // Banks given at run time have no decoded table: the direct mixer takes
    // every stretch in which their grains sound (about 140 firing intervals
    // here), whichever mixer is chosen; silent stretches may go to any.
    EXPECT_GT(given.by(ENGINE_MIX_DIRECT), 100u);
    engine_set_banks(&t.block, nullptr);
    engine_set_banks(&t.single, nullptr);
    const StretchCount compiled(mixer);
    ASSERT_TRUE(t.run_in_blocks(12000, 333));
    EXPECT_GT(compiled.chosen(), 0u);
    engine_set_banks(&t.block, reordered_table);
    engine_set_banks(&t.single, reordered_table);
    ASSERT_TRUE(t.run_in_blocks(6000, 512));
    engine_set_banks(&t.block, nullptr);
    engine_set_banks(&t.single, nullptr);
    ASSERT_TRUE(t.run_in_blocks(6000, 512));
  }
}

// The direct mixer against the mixing rule written out sample by sample, on
// spans of the real grains that end at different samples (each at the end of
// the stretch or of its grain, as the block form makes them), with and
// without fade gains, with negative gains (so that a silent byte gives a
// product of -0.0, which a sum of +0.0 must swallow), a gain of zero and
// infinite and NaN gains; and a lane kernel against it where the build has
// one (a span of bytes that belong to no bank goes to the direct mixer).
TEST(EngineBlock, DirectMixerFollowsTheMixingRule) {
  const GrainRef& low = engine_banks[0][0][5];
  const GrainRef& med = engine_banks[1][1][17];
  const GrainRef& high = engine_banks[2][2][63];
  uint8_t silent[40];
  std::memset(silent, GRAIN_KEY, sizeof silent);  // every byte reads as 0
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<EngineVoiceSpan> spans;
    int length;
    bool fade;
  };
  const Case cases[] = {
      {"one voice", {{low.data, low.length, 0, 0.8f, 300}}, 300, false},
      {"three voices ending apart, faded",
       {{low.data, low.length, 100, 1.1f, 252}, {med.data, med.length, 25, 0.9f, 200}, {high.data, high.length, 20, 1.3f, 130}},
       300, true},
      {"negative gains over silence",
       {{silent, 40, 0, -0.5f, 40}, {high.data, high.length, 149, -1.0f, 1}, {silent, 40, 10, -2.0f, 30}}, 40, false},
      {"zero, infinite and NaN gains",
       {{med.data, med.length, 0, 0.0f, 120}, {low.data, low.length, 302, inf, 50}, {high.data, high.length, 140, nan, 10}},
       120, true},
      {"no voice", {}, 64, true},
  };
  float fade[ENGINE_STRETCH_MAX + ENGINE_MIX_TILE] = {};
  for (int j = 0; j < ENGINE_STRETCH_MAX; ++j) fade[j] = static_cast<float>(j % 97) / 96.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> want(static_cast<size_t>(c.length));
    for (int j = 0; j < c.length; ++j) {
      float sum = 0.0f;
      for (const EngineVoiceSpan& v : c.spans) {
        if (j >= v.count) continue;
        const float s = static_cast<float>(static_cast<int8_t>(v.data[v.position + j] ^ GRAIN_KEY)) / 127.0f;
        sum = sum + s * v.gain;
      }
      const float y = c.fade ? sum * fade[j] : sum;
      want[j] = y / (std::fabs(y) * 0.35f + 1.0f);
    }
    std::vector<float> got(static_cast<size_t>(c.length) + 1, 12345.0f);
    const int count = static_cast<int>(c.spans.size());
    engine_mix_grains(got.data(), c.length, c.spans.data(), count, c.fade ? fade : nullptr);
    EXPECT_EQ(got[c.length], 12345.0f) << "wrote past the stretch";
    for (int mixer : mixer_choices()) {
      ASSERT_EQ(engine_block_use_mixer(mixer), 1);
      std::vector<float> chosen(static_cast<size_t>(c.length) + 1, 12345.0f);
      engine_block_mix(chosen.data(), c.length, c.spans.data(), count, c.fade ? fade : nullptr);
      for (int j = 0; j <= c.length; ++j) {
        ASSERT_TRUE(same_float(chosen[j], got[j])) << "mixer " << mixer << ", sample " << j;
      }
    }
    for (int j = 0; j < c.length; ++j) {
      ASSERT_TRUE(same_float(got[j], want[j])) << "sample " << j << ": " << got[j] << ", rule " << want[j];
    }
  }
}

TEST(EngineBlock, CountZeroDoesNothing) {
  EngineSound e;
  engine_init(&e);
  engine_set_running(&e, 1);
  for (int i = 0; i < 5000; ++i) engine_generate_sample(&e, DT);
  const EngineSound before = e;
  float untouched = 7.0f;
  engine_generate_block(&e, DT, &untouched, 0);
  engine_generate_block(&e, DT, &untouched, -3);
  EXPECT_EQ(untouched, 7.0f);
  EXPECT_EQ(std::memcmp(&before, &e, sizeof e), 0);
}

// The fast path needs every grain in its decoded table; a retuned bank that
// outgrew it would still sound right but lose the speed, so say so here.
TEST(EngineBlock, EveryGrainFitsTheDecodedTable) { EXPECT_EQ(engine_block_decoded_complete(), 1); }

}  // namespace
