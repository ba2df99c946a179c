// SPDX-License-Identifier: MIT
// The parts of the audio system that need no device: the output stage with
// its pinned values, and the calls on null or never-started systems.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio_backend_private.h"

namespace {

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
  EXPECT_EQ(system->wave_out, nullptr);

  VehicleSoundState handed = initial;
  handed.engine_running = 1;
  handed.rpm = 900.0f;
  audio_system_set_state(system, &handed);
  system->running.store(1);  // as if a start had set it: stop only clears it
  audio_system_stop(system);
  EXPECT_EQ(system->running.load(), 0);
  EXPECT_EQ(system->wave_out, nullptr);
  EXPECT_FALSE(system->thread.joinable());
  audio_system_stop(system);
  EXPECT_EQ(system->running.load(), 0);
  EXPECT_EQ(std::memcmp(&handed, &system->snapshot, sizeof handed), 0);
  for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
    EXPECT_EQ(audio_device_header_flags(&system->headers[i]), 0u);
  }
  audio_system_destroy(system);
}

// audio_system_fill_buffer with the sound off still advances the engine by 512 samples.
TEST(FillBuffer, SoundOffWritesZerosAndAdvancesTheEngine) {
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  VehicleSoundState muted;
  vehicle_sound_state_init(&muted);
  muted.engine_running = 1;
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

}  // namespace
