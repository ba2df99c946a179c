// SPDX-License-Identifier: MIT
// The parts of the audio system that need no device: the output stage with
// its pinned values, and the calls on null or never-started systems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio_backend_private.h"
#include "reference_stream.h"

namespace {

// One pinned pair: sample is taken before the gain, so the test multiplies it by 1.6 itself, and
// value is the exact 16-bit result expected.
struct StageCase {
  float sample;  // engine sample, at volume 1.0 (gain 1.6)
  int16_t value;
};

TEST(OutputStage, PinnedValuesTruncateTowardZero) {
  const StageCase cases[] = {
      {0.1f, 5095},     {0.25f, 12226}, {0.5f, 22913}, {-0.5f, -22913},
      {1.0f, 32767},    {-1.0f, -32767}, {0.0f, 0},    {-0.0f, 0},
      {2.857f, 32767},  {-2.857f, -32767},
  };
  for (const StageCase& c : cases) {
    EXPECT_EQ(engine_output_s16(c.sample * 1.6f), c.value) << "sample " << c.sample;
  }
}

TEST(OutputStage, OddRisingAndNeverMinus32768) {
  int16_t previous = -32767;
  for (int i = -60000; i <= 60000; ++i) {
    float x = static_cast<float>(i) / 10000.0f;  // -6 .. 6, beyond both clip points
    int16_t v = engine_output_s16(x);
    ASSERT_NE(v, -32768) << x;
    ASSERT_GE(v, previous) << x;
    ASSERT_EQ(engine_output_s16(-x), -v) << x;
    previous = v;
  }
  EXPECT_EQ(engine_output_s16(1.0f / 0.82f + 0.001f), 32767);
  EXPECT_EQ(engine_output_s16(-1.0f / 0.82f - 0.001f), -32767);
}

TEST(AudioSystemLifecycle, NullSystemAndNullStateDoNothing) {
  VehicleSoundState state;
  vehicle_sound_state_init(&state);
  EXPECT_EQ(audio_system_create_on(nullptr), nullptr);
  EXPECT_EQ(audio_system_start(nullptr), 0);
  audio_system_set_state(nullptr, &state);
  audio_system_stop(nullptr);
  audio_system_destroy(nullptr);

  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  VehicleSoundState before = system->snapshot;
  audio_system_set_state(system, nullptr);
  EXPECT_EQ(std::memcmp(&before, &system->snapshot, sizeof before), 0);
  audio_system_destroy(system);
}

TEST(AudioSystemLifecycle, CreatedSystemStopsTwiceAndDestroys) {
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  VehicleSoundState initial;
  vehicle_sound_state_init(&initial);
  EXPECT_EQ(std::memcmp(&initial, &system->snapshot, sizeof initial), 0);
  EXPECT_EQ(system->engine.state, ENGINE_OFF);
  EXPECT_EQ(system->backend, audio_device_default());
  EXPECT_EQ(system->device, nullptr);

  VehicleSoundState handed = initial;
  handed.engine_running = 1;
  handed.rpm = 900.0f;
  audio_system_set_state(system, &handed);
  system->running.store(1);  // as if a start had set it: stop only clears it
  audio_system_stop(system);
  EXPECT_EQ(system->running.load(), 0);
  EXPECT_EQ(system->device, nullptr);
  EXPECT_FALSE(system->thread.joinable());
  audio_system_stop(system);
  EXPECT_EQ(system->running.load(), 0);
  EXPECT_EQ(std::memcmp(&handed, &system->snapshot, sizeof handed), 0);
  for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
    EXPECT_EQ(system->backend->header_flags(&system->headers[i]), 0u);
  }
  audio_system_destroy(system);
}

// audio_system_fill_buffer with the sound off still advances the engine by 512 samples.
TEST(FillBuffer, SoundOffWritesZerosAndAdvancesTheEngine) {
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  VehicleSoundState muted = test_support::engine_on_state();
  muted.sound_enabled = 0;
  audio_system_set_state(system, &muted);
  audio_system_fill_buffer(system, 2);
  for (int n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) ASSERT_EQ(system->buffers[2][n], 0);

  EngineSound twin;
  engine_init(&twin);
  engine_set_rpm(&twin, muted.rpm);
  engine_set_running(&twin, 1);
  engine_set_layers(&twin, 1, 1, 1);
  for (int n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) engine_generate_sample(&twin, ENGINE_SOUND_DT);
  EXPECT_EQ(std::memcmp(&twin, &system->engine, sizeof twin), 0);
  audio_system_destroy(system);
}

// Banks given to a system that has played: its engine starts again as a new
// one would, from those banks, sample for sample.
TEST(FillBuffer, OtherBanksPlayFromAFreshEngine) {
  // The compiled-in banks with K and BARK swapped: a table that sounds
  // different from the default, laid out as engine_set_banks takes it.
  const GrainRef* swapped[3][3];
  for (int band = 0; band < 3; ++band) {
    swapped[0][band] = engine_banks[2][band];
    swapped[1][band] = engine_banks[1][band];
    swapped[2][band] = engine_banks[0][band];
  }
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  VehicleSoundState on = test_support::engine_on_state();
  audio_system_set_state(system, &on);
  audio_system_fill_buffer(system, 0);  // the engine has moved on
  audio_system_set_banks(system, swapped);

  EngineSound twin;
  engine_init(&twin);
  engine_set_banks(&twin, swapped);
  for (int block = 0; block < 8; ++block) {
    audio_system_fill_buffer(system, block % AUDIO_BUFFER_COUNT);
    engine_set_rpm(&twin, on.rpm);
    engine_set_running(&twin, 1);
    engine_set_layers(&twin, 1, 1, 1);
    for (int n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) {
      const int16_t want = engine_output_s16(engine_generate_sample(&twin, ENGINE_SOUND_DT) * ENGINE_OUTPUT_GAIN);
      ASSERT_EQ(system->buffers[block % AUDIO_BUFFER_COUNT][n], want) << "block " << block << " sample " << n;
    }
  }
  EXPECT_EQ(std::memcmp(&twin, &system->engine, sizeof twin), 0);

  // Null goes back to the compiled-in banks, again from a fresh engine.
  audio_system_set_banks(system, nullptr);
  EngineSound fresh;
  engine_init(&fresh);
  EXPECT_EQ(std::memcmp(&fresh, &system->engine, sizeof fresh), 0);
  audio_system_destroy(system);
}

struct ClipCase {
  const char* what;
  float volume;
  int32_t sound_enabled;
  int16_t sample;  // every sample of the clip
  int16_t heard;   // what the buffer carries for it
};

// A clip replaces the engine's sound buffer by buffer, scaled by the volume
// and limited to the 16-bit range, the last buffer filled up with silence;
// the engine renders on unheard, and after the clip its sound comes back.
TEST(FillBuffer, ClipPlaysInPlaceOfTheEngineThenEnds) {
  const ClipCase cases[] = {
      {"as recorded", 1.0f, 1, -1234, -1234},
      {"half volume, truncated toward zero", 0.5f, 1, 1001, 500},
      {"three times, limited", 3.0f, 1, 20000, 32767},
      {"three times, limited below", 3.0f, 1, -20000, -32767},
      {"sound off", 1.0f, 0, 1234, 0},
  };
  constexpr size_t CLIP = AUDIO_BUFFER_SAMPLES + 188;
  for (const ClipCase& c : cases) {
    AudioSystem* system = audio_system_create();
    ASSERT_NE(system, nullptr);
    VehicleSoundState on = test_support::engine_on_state();
    on.volume = c.volume;
    on.sound_enabled = c.sound_enabled;
    audio_system_set_state(system, &on);
    std::vector<int16_t> clip(CLIP, c.sample);
    EXPECT_EQ(audio_system_clip_position(system), -1) << c.what;
    audio_system_play_clip(system, clip.data(), clip.size());
    EXPECT_EQ(audio_system_clip_position(system), 0) << c.what;
    audio_system_fill_buffer(system, 0);
    EXPECT_EQ(audio_system_clip_position(system), AUDIO_BUFFER_SAMPLES) << c.what;
    audio_system_fill_buffer(system, 1);
    EXPECT_EQ(audio_system_clip_position(system), -1) << c.what << ": ended after its last sample";
    clip.assign(CLIP, 0x5555);  // copied, not read in place
    for (size_t n = 0; n < CLIP; ++n) {
      ASSERT_EQ(system->buffers[n / AUDIO_BUFFER_SAMPLES][n % AUDIO_BUFFER_SAMPLES], c.heard) << c.what << " " << n;
    }
    for (size_t n = CLIP - AUDIO_BUFFER_SAMPLES; n < AUDIO_BUFFER_SAMPLES; ++n) {
      ASSERT_EQ(system->buffers[1][n], 0) << c.what << ": filled up with silence";
    }
    audio_system_fill_buffer(system, 2);

    EngineSound twin;
    engine_init(&twin);
    engine_set_rpm(&twin, on.rpm);
    engine_set_running(&twin, 1);
    engine_set_layers(&twin, 1, 1, 1);
    for (int n = 0; n < 2 * AUDIO_BUFFER_SAMPLES; ++n) engine_generate_sample(&twin, ENGINE_SOUND_DT);
    const float gain = c.sound_enabled ? c.volume * 1.6f : 0.0f;
    for (int n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) {
      ASSERT_EQ(system->buffers[2][n], engine_output_s16(engine_generate_sample(&twin, ENGINE_SOUND_DT) * gain))
          << c.what << ": the engine after the clip, sample " << n;
    }
    audio_system_destroy(system);
  }
}

TEST(FillBuffer, ClipEndedByTheCallerGivesTheEngineBack) {
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  VehicleSoundState on = test_support::engine_on_state();
  audio_system_set_state(system, &on);
  const std::vector<int16_t> clip(10 * AUDIO_BUFFER_SAMPLES, 777);
  audio_system_play_clip(system, clip.data(), clip.size());
  audio_system_fill_buffer(system, 0);
  audio_system_play_clip(system, nullptr, 0);
  EXPECT_EQ(audio_system_clip_position(system), -1);
  audio_system_fill_buffer(system, 1);
  EXPECT_EQ(system->buffers[0][0], 777);
  EXPECT_NE(std::vector<int16_t>(system->buffers[1], system->buffers[1] + AUDIO_BUFFER_SAMPLES),
            std::vector<int16_t>(AUDIO_BUFFER_SAMPLES, 777));
  audio_system_play_clip(nullptr, clip.data(), clip.size());
  audio_system_set_banks(nullptr, nullptr);
  EXPECT_EQ(audio_system_clip_position(nullptr), -1);
  audio_system_destroy(system);
}

}  // namespace
