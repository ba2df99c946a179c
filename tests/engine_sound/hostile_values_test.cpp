// SPDX-License-Identifier: MIT
// Values a hostile or broken caller could hand the synthesiser, the vehicle
// state and the audio output stage: one table, each value tried at every
// input that takes a float. For each: no sanitizer report (the asan preset
// adds float-cast-overflow to catch a NaN or huge float converted to an
// integer), finite samples below the saturation bound, and the sound back
// once good values return.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "engine_sound.h"
#include "vehicle_sound_state.h"

namespace {

constexpr float DT = ENGINE_SOUND_DT;
constexpr float BOUND = 1.0f / 0.35f;
constexpr float INF = std::numeric_limits<float>::infinity();

struct Hostile {
  const char* name;
  float value;
  bool step_refused;  // as a time step: not finite or not above 0
};

const Hostile hostile[] = {
    {"NaN", std::numeric_limits<float>::quiet_NaN(), true},
    {"+inf", INF, true},
    {"-inf", -INF, true},
    {"+1e30", 1.0e30f, false},
    {"-1e30", -1.0e30f, true},
    {"0", 0.0f, true},
    {"-dt", -DT, true},
    {"dt 1e9", 1.0e9f, false},
};

bool bounded(float s) { return std::isfinite(s) && std::fabs(s) < BOUND; }

// Loudest sample of `count` good ones, each checked to be bounded.
float loudest(EngineSound* e, int count) {
  std::vector<float> out(static_cast<size_t>(count));
  engine_generate_block(e, DT, out.data(), count);
  float peak = 0.0f;
  for (float s : out) {
    EXPECT_TRUE(bounded(s)) << s;
    peak = std::fmax(peak, std::fabs(s));
  }
  return peak;
}

EngineSound running_engine() {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 1200.0f);
  engine_set_running(&e, 1);
  std::vector<float> out(31200 + 12000);
  engine_generate_block(&e, DT, out.data(), static_cast<int>(out.size()));
  return e;
}

TEST(HostileValues, TheSynthesiserStaysBoundedAndRecovers) {
  const EngineSound base = running_engine();
  for (const Hostile& h : hostile) {
    SCOPED_TRACE(h.name);

    // As a speed: NaN leaves the target alone, anything else is clamped.
    EngineSound e = base;
    engine_set_rpm(&e, h.value);
    EXPECT_TRUE(e.rpm >= 480.0f && e.rpm <= 2200.0f) << e.rpm;
    if (std::isnan(h.value)) {
      EXPECT_EQ(e.rpm, base.rpm);
    }
    EXPECT_GT(loudest(&e, 12000), 0.05f);

    // As a time step, per sample and in blocks, in every state: a refused
    // step gives silence and leaves the record as it was; any other is
    // bounded work with bounded samples. The block form follows the same
    // rules sample for sample.
    for (int phase = 0; phase < 3; ++phase) {
      EngineSound single = base;
      if (phase == 1) engine_set_running(&single, 0);  // shutting down
      if (phase == 2) {                                 // starting up
        engine_set_running(&single, 0);
        engine_set_running(&single, 1);
      }
      EngineSound block = single;
      const EngineSound before = single;
      std::vector<float> got(600, 99.0f);
      engine_generate_block(&block, h.value, got.data(), 600);
      for (int i = 0; i < 600; ++i) {
        const float s = engine_generate_sample(&single, h.value);
        ASSERT_TRUE(bounded(s)) << "sample " << i << ": " << s;
        ASSERT_EQ(std::memcmp(&s, &got[i], sizeof s), 0) << "sample " << i;
        if (h.step_refused) {
          ASSERT_EQ(s, 0.0f);
        }
      }
      EXPECT_EQ(std::memcmp(&single, &block, sizeof single), 0);
      if (h.step_refused) {
        EXPECT_EQ(std::memcmp(&single, &before, sizeof single), 0);
      }

      // Good values again: running at a speed, the sound is back.
      engine_set_rpm(&single, 900.0f);
      engine_set_running(&single, 1);
      if (single.state == ENGINE_STARTING) loudest(&single, 31200);
      EXPECT_GT(loudest(&single, 12000), 0.05f) << "phase " << phase;
    }
  }
}

// The output stage receives sample * volume * 1.6: a non-finite product has
// no 16-bit value and is silence; a huge finite one clips.
TEST(HostileValues, TheOutputStageTurnsNonFiniteValuesIntoSilence) {
  // The stage's value for each hostile value taken as x itself.
  const int16_t direct[] = {0, 0, 0, 32767, -32767, 0, -2, 32767};
  const float samples[] = {0.0f, -0.0f, 0.7f, -2.8f};
  for (size_t k = 0; k < std::size(hostile); ++k) {
    const Hostile& h = hostile[k];
    SCOPED_TRACE(h.name);
    EXPECT_EQ(engine_output_s16(h.value), direct[k]);
    for (float s : samples) {
      const float x = s * (h.value * 1.6f);  // the sample at volume h.value
      const int16_t v = engine_output_s16(x);
      if (!std::isfinite(x)) {
        EXPECT_EQ(v, 0) << s;
      }
      EXPECT_NE(v, -32768) << s;
    }
  }
}

// Whatever the fields hold and whatever time is passed, a tick leaves rpm
// and volume finite (volume within 0..3), and good settings bring rpm back.
TEST(HostileValues, TheVehicleStateTickKeepsRpmAndVolumeFinite) {
  for (const Hostile& h : hostile) {
    SCOPED_TRACE(h.name);
    VehicleSoundState state;
    vehicle_sound_state_init(&state);
    state.speed_percent = 40;
    state.volume = h.value;
    state.rpm = h.value;
    vehicle_sound_state_tick(&state, h.value);
    EXPECT_TRUE(std::isfinite(state.rpm)) << state.rpm;
    EXPECT_TRUE(state.volume >= 0.0f && state.volume <= 3.0f) << state.volume;
    SoundPacket packet;
    vehicle_sound_state_make_packet(&state, &packet);
    EXPECT_LE(packet.volume_percent, 100);

    state.volume = 1.0f;
    for (int i = 0; i < 2000; ++i) vehicle_sound_state_tick(&state, 0.02f);
    const float target = 40.0f / 100.0f * 1624.0f + 576.0f;
    EXPECT_NEAR(state.rpm, target, 0.01f);
  }
}

// Valid values keep their bits: the pinned start of the first start-up.
TEST(HostileValues, GoodStepsAndSpeedsAreUntouched) {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 2199.9998f);
  EXPECT_EQ(e.rpm, 2199.9998f);
  engine_set_rpm(&e, 480.00003f);
  EXPECT_EQ(e.rpm, 480.00003f);
  engine_set_running(&e, 1);
  const float dts[] = {DT, 1.0f / 11025.0f, 0.05f, 1.0e-7f};
  for (float dt : dts) {
    EngineSound a = e;
    EngineSound b = e;
    const float s = engine_generate_sample(&a, dt);
    b.state_samples = 12000.0f * dt + b.state_samples;
    EXPECT_EQ(a.state_samples, b.state_samples) << dt;
    EXPECT_TRUE(bounded(s));
  }
}

}  // namespace
