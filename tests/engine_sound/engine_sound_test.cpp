// SPDX-License-Identifier: MIT
// The synthesiser's record, lifecycle, scheduler and mixer, pinned to exact values.
#include "engine_sound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine_banks.h"
#include "engine_sound_plain.h"

namespace {

constexpr float DT = ENGINE_SOUND_DT;

float saturate(float y) { return y / (std::fabs(y) * 0.35f + 1.0f); }

bool same_bytes(const EngineSound& a, const EngineSound& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The literal form keeps only the voices' flags, not the mask of sounding
// slots that the real synthesiser keeps beside them: compare everything else,
// and check that the mask mirrors the flags.
bool same_state(const EngineSound& fast, const EngineSound& plain) {
  uint32_t flags = 0;
  for (int i = 0; i < ENGINE_VOICES; ++i) flags |= static_cast<uint32_t>(fast.voices[i].active) << i;
  return flags == fast.sounding && std::memcmp(&fast, &plain, offsetof(EngineSound, sounding)) == 0;
}

// Puts a grain into a slot as a firing event would.
void place(EngineSound& e, int slot, const GrainVoice& v) {
  e.voices[slot] = v;
  e.sounding |= 1u << slot;
}

EngineSound started(float rpm = 576.0f) {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, rpm);
  engine_set_running(&e, 1);
  return e;
}

// A running engine whose firing clock is held far from its threshold, so only
// the voices placed by the test sound.
EngineSound quiet_running() {
  EngineSound e;
  engine_init(&e);
  e.state = ENGINE_RUNNING;
  e.running = 1;
  e.fire_phase = -1.0e6f;
  return e;
}

int active_voices(const EngineSound& e) {
  int n = 0;
  for (const GrainVoice& v : e.voices) n += v.active;
  return n;
}

// Bank (layer, band) that a voice's grain came from, or -1.
int bank_of(const GrainVoice& v) {
  for (int layer = 0; layer < 3; ++layer)
    for (int band = 0; band < 3; ++band)
      for (int k = 0; k < GRAINS_PER_BANK; ++k)
        if (engine_banks[layer][band][k].data == v.data) return layer * 3 + band;
  return -1;
}

uint32_t lcg(uint32_t s) { return s * 1664525u + 1013904223u; }

TEST(EngineRecord, InitSetsTheStartValuesAndStaysSilent) {
  EngineSound e;
  std::memset(&e, 0x5A, sizeof e);
  engine_init(&e);
  EXPECT_EQ(e.rpm, 576.0f);
  EXPECT_EQ(e.fire_phase, 0.96f);
  EXPECT_EQ(e.fire_threshold, 1.0f);
  EXPECT_EQ(e.level_drift, 0.0f);
  EXPECT_EQ(e.state_samples, 0.0f);
  EXPECT_EQ(e.fire_index, 0);
  EXPECT_EQ(e.voice_cursor, 0);
  EXPECT_EQ(e.running, 0);
  EXPECT_EQ(e.state, ENGINE_OFF);
  EXPECT_EQ(e.rng_state, 0x9273CAFEu);
  EXPECT_EQ(e.layer_k, 1);
  EXPECT_EQ(e.layer_body, 1);
  EXPECT_EQ(e.layer_bark, 1);
  for (const GrainVoice& v : e.voices) {
    EXPECT_EQ(v.data, nullptr);
    EXPECT_EQ(v.active, 0);
  }
  const EngineSound before = e;
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(engine_generate_sample(&e, DT), 0.0f);
  EXPECT_TRUE(same_bytes(before, e));
}

TEST(EngineRecord, InvalidStateIsSilentAndFrozen) {
  EngineSound e = started();
  for (int i = 0; i < 2000; ++i) engine_generate_sample(&e, DT);
  e.state = static_cast<EngineState>(7);
  const EngineSound before = e;
  for (int i = 0; i < 100; ++i) ASSERT_EQ(engine_generate_sample(&e, DT), 0.0f);
  EXPECT_TRUE(same_bytes(before, e));
}

TEST(EngineSetters, RpmIsClampedTo480To2200) {
  const struct { float in, stored; } cases[] = {
      {100.0f, 480.0f}, {480.0f, 480.0f}, {1000.0f, 1000.0f}, {2200.0f, 2200.0f}, {3000.0f, 2200.0f}, {-5.0f, 480.0f}};
  for (const auto& c : cases) {
    EngineSound e;
    engine_init(&e);
    EngineSound expected = e;
    engine_set_rpm(&e, c.in);
    expected.rpm = c.stored;
    EXPECT_TRUE(same_bytes(expected, e)) << c.in;
  }
}

TEST(EngineSetters, FlagsStoreTheTruthOfTheirArguments) {
  EngineSound e;
  engine_init(&e);
  engine_set_layers(&e, 5, 0, -1);
  EXPECT_EQ(e.layer_k, 1);
  EXPECT_EQ(e.layer_body, 0);
  EXPECT_EQ(e.layer_bark, 1);

  engine_set_running(&e, 7);
  EXPECT_EQ(e.running, 1);
  EXPECT_EQ(e.state, ENGINE_STARTING);
}

TEST(EngineSetters, RunningRequestIsEdgeTriggered) {
  EngineSound e;
  engine_init(&e);
  const EngineSound fresh = e;
  engine_set_running(&e, 0);
  EXPECT_TRUE(same_bytes(fresh, e)) << "a stop on a fresh record changes nothing";

  engine_set_running(&e, 1);
  for (int i = 0; i < 100; ++i) engine_generate_sample(&e, DT);
  ASSERT_GT(active_voices(e), 0);
  const EngineSound playing = e;
  engine_set_running(&e, 1);
  EXPECT_TRUE(same_bytes(playing, e)) << "a repeated start neither restarts nor cuts the voices";
}

// The engine's noise generator from its seed 0x9273CAFE: its first six
// states, pinned, and the noise value each maps to (bits 8..23 / 32767.5 - 1).
const uint32_t seed_states[6] = {0xA1FF7645u, 0xCC4472E0u, 0x198E08BFu, 0xFAC87F12u, 0x44009349u, 0x4D468414u};

float noise_of(uint32_t state) { return static_cast<float>((state >> 8) & 0xFFFFu) / 32767.5f - 1.0f; }

// The first firing event of the first start-up, all layers on: every draw
// the engine makes, checked against the pinned states. In order: the drift
// noise (state 1), the level noise (2), one grain index per layer from the
// low six bits of the current state before its step (2, 3, 4), then the
// interval noise (6).
TEST(EngineScheduler, FirstEventDrawsNoiseAndGrainIndicesInOrder) {
  EngineSound e = started();
  int call = 0;
  while (e.fire_index == 0 && call < 100) {
    engine_generate_sample(&e, DT);
    ++call;
  }
  EXPECT_EQ(call, 29) << "the first event fires in the 29th call";
  EXPECT_EQ(e.rng_state, seed_states[5]);

  const float nd = noise_of(seed_states[0]);
  const float nl = noise_of(seed_states[1]);
  const float ni = noise_of(seed_states[5]);
  EXPECT_EQ(e.level_drift, 0.0f * 0.97f + nd * 0.03f);
  EXPECT_NEAR(e.level_drift, 0.029875f, 1e-6f);
  EXPECT_EQ(e.fire_threshold, 0.006f * ni + 1.0f);
  EXPECT_NEAR(e.fire_threshold, 0.9973055f, 1e-7f);
  EXPECT_EQ(e.fire_index, 1);
  EXPECT_EQ(e.voice_cursor, 3);

  const float a = (0.025f * nl + 1.0f) + (0.09f * e.level_drift) * 0.0f;
  EXPECT_NEAR(a, 0.98837f, 1e-5f);
  const int entries[3] = {32, 63, 18};
  for (int layer = 0; layer < 3; ++layer) {
    ASSERT_EQ(static_cast<int>(seed_states[layer + 1] & 63u), entries[layer]);
    const GrainVoice& v = e.voices[layer];
    EXPECT_EQ(v.data, engine_banks[layer][0][entries[layer]].data) << "layer " << layer;
    EXPECT_EQ(v.length, engine_banks[layer][0][entries[layer]].length);
    EXPECT_EQ(v.gain, a);
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.position, 1.0f) << "the grain played its sample 0 in the call that started it";
  }

  // The generator step by step: from each pinned state, an event with every
  // layer off draws the drift noise from the next state and leaves the
  // generator three states on.
  for (int k = 0; k + 3 < 6; ++k) {
    EngineSound g;
    engine_init(&g);
    engine_set_layers(&g, 0, 0, 0);
    g.state = ENGINE_RUNNING;
    g.running = 1;
    g.fire_phase = 0.9999f;
    g.rng_state = seed_states[k];
    engine_generate_sample(&g, DT);
    EXPECT_EQ(g.level_drift, noise_of(seed_states[k + 1]) * 0.03f) << "from state " << k;
    EXPECT_EQ(g.rng_state, seed_states[k + 3]) << "from state " << k;
  }
}

TEST(EngineScheduler, LayersOffStillFireEventsButStartNothing) {
  EngineSound e = started();
  engine_set_layers(&e, 0, 0, 0);
  uint32_t expected_rng = e.rng_state;
  int events = 0;
  for (int i = 0; i < 12000; ++i) {
    const int32_t index = e.fire_index;
    const float drift = e.level_drift;
    engine_generate_sample(&e, DT);
    if (e.fire_index != index) {
      ++events;
      for (int k = 0; k < 3; ++k) expected_rng = lcg(expected_rng);
      ASSERT_EQ(e.rng_state, expected_rng);
      ASSERT_NE(e.level_drift, drift);
    }
    ASSERT_EQ(active_voices(e), 0);
  }
  EXPECT_GE(events, 17);
}

// Which banks an event starts grains from, by effective speed.
TEST(EngineScheduler, BandsByEffectiveSpeed) {
  const struct { float rpm; int low, med, high; } cases[] = {
      {600.0f, 3, 0, 0},  {950.0f, 3, 0, 0},  {1000.0f, 3, 3, 0}, {1050.0f, 0, 3, 0}, {1200.0f, 0, 3, 0},
      {1450.0f, 0, 3, 0}, {1500.0f, 0, 3, 3}, {1550.0f, 0, 0, 3}, {2200.0f, 0, 0, 3},
  };
  for (const auto& c : cases) {
    EngineSound e;
    engine_init(&e);
    engine_set_rpm(&e, c.rpm);
    e.state = ENGINE_RUNNING;
    e.running = 1;
    e.fire_phase = 0.9999f;
    engine_generate_sample(&e, DT);
    int count[3] = {0, 0, 0};
    for (int slot = 0; slot < e.voice_cursor; ++slot) {
      const int bank = bank_of(e.voices[slot]);
      ASSERT_GE(bank, 0);
      ++count[bank % 3];
      EXPECT_EQ(bank / 3, slot / (e.voice_cursor / 3)) << "layers in the order K, BODY, BARK";
    }
    EXPECT_EQ(count[0], c.low) << c.rpm;
    EXPECT_EQ(count[1], c.med) << c.rpm;
    EXPECT_EQ(count[2], c.high) << c.rpm;
  }
}

TEST(EngineScheduler, ExactlyAtIdleTheJitterIsTheFloorAndDriftIsSilent) {
  EngineSound e;
  engine_init(&e);
  e.state = ENGINE_RUNNING;
  e.running = 1;
  e.fire_phase = 0.9999f;
  e.level_drift = 0.5f;  // would show in the level if u were not 0
  engine_generate_sample(&e, DT);
  uint32_t s = 0x9273CAFEu;
  s = lcg(s);
  const float nd = static_cast<float>((s >> 8) & 0xFFFF) / 32767.5f - 1.0f;
  s = lcg(s);
  const float nl = static_cast<float>((s >> 8) & 0xFFFF) / 32767.5f - 1.0f;
  for (int k = 0; k < 3; ++k) s = lcg(s);
  s = lcg(s);
  const float ni = static_cast<float>((s >> 8) & 0xFFFF) / 32767.5f - 1.0f;
  EXPECT_EQ(e.level_drift, 0.5f * 0.97f + nd * 0.03f);
  EXPECT_EQ(e.voices[0].gain, (0.025f * nl + 1.0f) * 1.0f);
  EXPECT_EQ(e.fire_threshold, 0.006f * ni + 1.0f);
}

// Slots are taken in strict rotation, even when the slot in turn still sounds.
TEST(EngineScheduler, TheRingCutsWhateverHoldsTheSlotInTurn) {
  static uint8_t long_grain[60000];
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 1000.0f);  // crossfade: six grains per event
  e.state = ENGINE_RUNNING;
  e.running = 1;
  e.voice_cursor = 29;
  for (int slot = 0; slot < 32; ++slot) place(e, slot, GrainVoice{long_grain, 60000, 0.0f, 0.1f, 1});
  e.fire_phase = 0.9999f;
  engine_generate_sample(&e, DT);
  EXPECT_EQ(e.voice_cursor, 3);
  for (int slot = 0; slot < 32; ++slot) {
    const bool taken = slot >= 29 || slot < 3;
    EXPECT_EQ(e.voices[slot].data != long_grain, taken) << slot;
    EXPECT_EQ(e.voices[slot].active, 1);
  }
}

TEST(EngineMixer, AGrainSoundsForExactlyItsLength) {
  EngineSound e = quiet_running();
  const GrainRef& g = halvik_exhaust_body_high[5];
  ASSERT_EQ(g.length, 150);
  place(e, 7, GrainVoice{g.data, g.length, 0.0f, 0.5f, 1});
  for (int i = 0; i < 150; ++i) {
    const float s = static_cast<float>(static_cast<int8_t>(g.data[i] ^ GRAIN_KEY)) / 127.0f;
    ASSERT_EQ(engine_generate_sample(&e, DT), saturate(s * 0.5f)) << i;
    ASSERT_EQ(e.voices[7].active, 1);
  }
  EXPECT_EQ(engine_generate_sample(&e, DT), 0.0f);
  EXPECT_EQ(e.voices[7].active, 0) << "freed in the call after its last sample";
}

TEST(EngineMixer, ReadsExtremeBytesAndBlendsFractionalPositions) {
  // Stored bytes for 127, -128, 0 and 64.
  const uint8_t grain[4] = {static_cast<uint8_t>(127 ^ GRAIN_KEY), static_cast<uint8_t>(0x80 ^ GRAIN_KEY),
                            static_cast<uint8_t>(0 ^ GRAIN_KEY), static_cast<uint8_t>(64 ^ GRAIN_KEY)};
  EngineSound e = quiet_running();
  place(e, 0, GrainVoice{grain, 4, 0.0f, 1.0f, 1});
  EXPECT_EQ(engine_generate_sample(&e, DT), saturate(1.0f));
  EXPECT_EQ(engine_generate_sample(&e, DT), saturate(-128.0f / 127.0f));

  // Position 1.25 with a step of 1.25: three quarters of sample 1, one quarter of 2.
  const float dt = 1.25f / 12000.0f;
  e.voices[0].position = 1.25f;
  const float s1 = -128.0f / 127.0f, s2 = 0.0f;
  EXPECT_EQ(engine_generate_sample(&e, dt), saturate(s1 + (s2 - s1) * 0.25f));
  // The last sample is used alone, not blended towards silence.
  e.voices[0].position = 3.5f;
  EXPECT_EQ(engine_generate_sample(&e, dt), saturate(64.0f / 127.0f));
}

// Generates samples while the engine stays in `state`, at most `limit`; returns
// how many calls that took (the one that left the state included).
int calls_while_in(EngineSound& e, EngineState state, int limit) {
  int calls = 0;
  while (e.state == state && calls < limit) {
    engine_generate_sample(&e, DT);
    ++calls;
  }
  return calls;
}

TEST(EngineLifecycle, StartUpLastsExactly31200Calls) {
  EngineSound e = started();
  EXPECT_EQ(engine_generate_sample(&e, DT), 0.0f) << "fade gain 0 on the first call";
  EXPECT_EQ(1 + calls_while_in(e, ENGINE_STARTING, 40000), 31200);
  EXPECT_EQ(e.state, ENGINE_RUNNING);
  const float kept = e.state_samples;
  EXPECT_EQ(kept, 31200.0f);
  for (int i = 0; i < 64800; ++i) engine_generate_sample(&e, DT);
  EXPECT_EQ(e.state, ENGINE_RUNNING);
  EXPECT_EQ(e.state_samples, kept) << "running does not advance the phase clock";
}

TEST(EngineLifecycle, ShutDownLasts26400CallsThenSilence) {
  EngineSound e = started(1500.0f);
  for (int i = 0; i < 40000; ++i) engine_generate_sample(&e, DT);
  engine_set_running(&e, 0);
  EXPECT_EQ(e.state, ENGINE_STOPPING);
  EXPECT_EQ(e.state_samples, 0.0f);
  EXPECT_EQ(calls_while_in(e, ENGINE_STOPPING, 30000), 26400);
  EXPECT_EQ(e.state, ENGINE_OFF);
  EXPECT_EQ(active_voices(e), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(engine_generate_sample(&e, DT), 0.0f);
}

TEST(EngineLifecycle, StopDuringStartUpFadesFromTheTargetWithFullGain) {
  EngineSound e = started(2000.0f);
  for (int i = 0; i < 5000; ++i) engine_generate_sample(&e, DT);
  engine_set_running(&e, 0);
  ASSERT_EQ(e.state, ENGINE_STOPPING);
  // The first shut-down call runs at the target speed with gain 1: identical
  // to a running engine's sample.
  EngineSound as_running = e;
  as_running.state = ENGINE_RUNNING;
  EXPECT_EQ(engine_generate_sample(&e, DT), engine_generate_sample(&as_running, DT));
}

TEST(EngineLifecycle, StartDuringShutDownCutsTheGrainsAndRestarts) {
  EngineSound e = started();
  for (int i = 0; i < 40000; ++i) engine_generate_sample(&e, DT);
  engine_set_running(&e, 0);
  for (int i = 0; i < 2000 && active_voices(e) == 0; ++i) engine_generate_sample(&e, DT);
  ASSERT_GT(active_voices(e), 0);
  const uint32_t rng = e.rng_state;
  engine_set_running(&e, 1);
  EXPECT_EQ(e.state, ENGINE_STARTING);
  EXPECT_EQ(active_voices(e), 0);
  EXPECT_EQ(e.state_samples, 0.0f);
  EXPECT_EQ(e.fire_phase, 0.96f);
  EXPECT_EQ(e.fire_threshold, 1.0f);
  EXPECT_EQ(e.rng_state, rng) << "the noise sequence carries on";
  EXPECT_EQ(engine_generate_sample(&e, DT), 0.0f);
}

TEST(EngineOutput, U8MapsTheFullScale) {
  EngineSound off;
  engine_init(&off);
  EXPECT_EQ(engine_generate_sample_u8(&off, DT), 128);

  const uint8_t loud[1] = {static_cast<uint8_t>(127 ^ GRAIN_KEY)};
  const uint8_t low[1] = {static_cast<uint8_t>(0x81 ^ GRAIN_KEY)};  // -127: exactly -1.0
  const struct { const uint8_t* grain; float gain; int expected; } cases[] = {
      {loud, 3.0f, 255},   // S = 1.54
      {loud, 100.0f, 255}, // S near 2.8
      {low, 3.0f, 0},      // S = -1.54
      {low, 100.0f, 0},
  };
  for (const auto& c : cases) {
    EngineSound e = quiet_running();
    place(e, 0, GrainVoice{c.grain, 1, 0.0f, c.gain, 1});
    EXPECT_EQ(engine_generate_sample_u8(&e, DT), c.expected) << c.gain;
  }
  // A mid value: (x * 0.5 + 0.5) * 255 + 0.5, truncated.
  EngineSound e = quiet_running();
  place(e, 0, GrainVoice{loud, 1, 0.0f, 0.5f, 1});
  const float x = saturate(0.5f);
  EXPECT_EQ(engine_generate_sample_u8(&e, DT), static_cast<int>((x * 0.5f + 0.5f) * 255.0f + 0.5f));
}

TEST(EngineOutput, StaysBelowTheSaturationBound) {
  EngineSound e = quiet_running();
  const uint8_t loud[1] = {static_cast<uint8_t>(0x80 ^ GRAIN_KEY)};
  // Every slot sounding at once at the largest level an event can give.
  for (int slot = 0; slot < 32; ++slot) place(e, slot, GrainVoice{loud, 1, 0.0f, 1.2f, 1});
  const float x = engine_generate_sample(&e, DT);
  EXPECT_LT(std::fabs(x), 1.0f / 0.35f);
}

TEST(EngineBanks, EveryEntryIsAValidGrainOfItsBankLength) {
  const auto& lengths = ENGINE_DEFAULT_GRAIN_LENGTH;
  size_t bytes = 0;
  for (int layer = 0; layer < 3; ++layer)
    for (int band = 0; band < 3; ++band)
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const GrainRef& g = engine_banks[layer][band][k];
        ASSERT_NE(g.data, nullptr);
        ASSERT_EQ(g.length, lengths[layer][band]);
        bytes += g.length;
      }
  EXPECT_EQ(bytes, 143360u);
  EXPECT_EQ(engine_banks[0][0], halvik_engine_k_low);
  EXPECT_EQ(engine_banks[2][2], halvik_exhaust_bark_high);
  EXPECT_EQ(firing_order[0], 0);
  EXPECT_EQ(firing_order[1], 2);
  EXPECT_EQ(firing_order[2], 3);
  EXPECT_EQ(firing_order[3], 1);
}

// The render sequence: 31200 start-up samples, then 64800 running ones.
TEST(EngineLifecycle, RenderSequenceIsStartUpThenRunning) {
  EngineSound e = started();
  int starting = 0, running = 0;
  for (int i = 0; i < 96000; ++i) {
    (e.state == ENGINE_STARTING ? starting : running) += 1;
    engine_generate_sample(&e, DT);
  }
  EXPECT_EQ(starting, 31200);
  EXPECT_EQ(running, 64800);
}

// The real synthesiser against the literal form, over long runs that cross
// every band and state, with layer changes, restarts and an odd time step.
TEST(EngineIdentity, MatchesThePlainFormBitForBit) {
  EngineSound fast, plain;
  engine_init(&fast);
  engine_init(&plain);
  uint32_t script = 7;
  long compared = 0;
  for (int block = 0; block < 1200; ++block) {
    script = lcg(script);
    // First a slow sweep up and down the whole range, then random jumps.
    const float sweep = static_cast<float>(block < 400 ? block : 800 - block) * 4.5f;
    const float rpm = block < 800 ? 450.0f + sweep : 450.0f + static_cast<float>((script >> 8) % 1800);
    const int layers = (script >> 20) & 7;
    const int run = block < 800 || ((script >> 24) % 10) != 0;
    for (EngineSound* e : {&fast, &plain}) {
      engine_set_rpm(e, rpm);
      engine_set_running(e, run);
      if (block % 7 == 3) engine_set_layers(e, layers & 1, layers & 2, layers & 4);
    }
    const float dt = (block % 50 == 49) ? 1.3f / 12000.0f : DT;
    for (int i = 0; i < 512; ++i) {
      const float a = engine_generate_sample(&fast, dt);
      const float b = plain_engine_generate_sample(&plain, dt);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "block " << block << " sample " << i;
      ++compared;
    }
    ASSERT_TRUE(same_state(fast, plain)) << "block " << block;
  }
  EXPECT_EQ(compared, 1200L * 512);
}

// Banks given at run time: copies of the compiled-in grains play the same
// samples to the last bit; other banks are what the voices then read, from
// the next firing on; null goes back to the compiled-in banks.
TEST(EngineBanks, RunTimeBanksPlayInPlaceOfTheCompiledIn) {
  std::vector<std::vector<uint8_t>> bytes;
  GrainRef copies[3][3][GRAINS_PER_BANK];
  const GrainRef* table[3][3];
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const GrainRef& g = engine_banks[layer][band][k];
        bytes.emplace_back(g.data, g.data + g.length);
        copies[layer][band][k] = {bytes.back().data(), g.length};
      }
      table[layer][band] = copies[layer][band];
    }
  }
  EngineSound own = started(), given = started();
  engine_set_banks(&given, table);
  for (int n = 0; n < 200000; ++n) {
    if (n % 512 == 0 && n >= 40000) {
      const float rpm = 480.0f + static_cast<float>((n - 40000) % 160000) * 0.011f;
      engine_set_rpm(&own, rpm);
      engine_set_rpm(&given, rpm);
    }
    const float a = engine_generate_sample(&own, DT);
    const float b = engine_generate_sample(&given, DT);
    ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << "sample " << n;
  }

  // Every grain one loud click: the output is made of it alone.
  static const uint8_t click[1] = {static_cast<uint8_t>(100 ^ GRAIN_KEY)};
  GrainRef clicks[GRAINS_PER_BANK];
  for (GrainRef& g : clicks) g = {click, 1};
  const GrainRef* click_table[3][3];
  for (auto& row : click_table)
    for (auto& bank : row) bank = clicks;
  EngineSound e = started();
  engine_set_banks(&e, click_table);
  int sounding_calls = 0;
  for (int n = 0; n < 31200 + 12000; ++n) {
    if (engine_generate_sample(&e, DT) != 0.0f) ++sounding_calls;
    for (const GrainVoice& v : e.voices) {
      if (v.active) {
        ASSERT_EQ(v.data, click);
      }
    }
  }
  // One call per firing (three one-sample grains each): about 19 a second.
  EXPECT_GT(sounding_calls, 60);
  EXPECT_LT(sounding_calls, 90);
  engine_set_banks(&e, nullptr);
  for (int n = 0; n < 2000; ++n) engine_generate_sample(&e, DT);
  // The grain started last.
  EXPECT_GE(bank_of(e.voices[(e.voice_cursor + ENGINE_VOICES - 1) % ENGINE_VOICES]), 0);
}

}  // namespace
