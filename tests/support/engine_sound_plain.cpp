// SPDX-License-Identifier: MIT
#include "engine_sound_plain.h"

#include <cmath>

#include "engine_banks.h"

namespace {

// Builds one sample of engine sound per call by starting short grains at each cylinder firing and
// summing the voices still playing. plain_engine_generate_sample chooses rpm and loudness from the
// engine state, plain_running_sample advances the firing phase, starts grains and mixes them, and
// plain_saturate bends the sum. Phase, threshold, random state and voices carry over between calls
// in EngineSound. Every random draw steps the one generator, so changing the number or order of
// draws alters all later output.
float plain_noise(EngineSound* e) {
  e->rng_state = e->rng_state * 1664525u + 1013904223u;
  return static_cast<float>((e->rng_state >> 8) & 0xFFFFu) / 32767.5f - 1.0f;
}

float plain_read(const uint8_t* data, int i) {
  const int8_t v = static_cast<int8_t>(static_cast<uint8_t>(data[i] ^ GRAIN_KEY));
  return static_cast<float>(v) / 127.0f;
}

float plain_running_sample(EngineSound* e, float dt, float r) {
  // Two firings per revolution, r / 30 a second: 576 rpm gives 19.2.
  e->fire_phase = ((4.0f * r) * dt) / 120.0f + e->fire_phase;
  if (e->fire_phase >= e->fire_threshold) {
    const float t = (r - 576.0f) / 1624.0f;
    float u = 0.0f, ja = 0.025f, jt = 0.006f;
    if (t >= 0.0f) {
      u = t > 1.0f ? 1.0f : t;
      ja = u * 0.055f + 0.025f;
      jt = u * 0.02f + 0.006f;
    }
    const float o = (r - 950.0f) / 100.0f;
    const float d = (r - 1450.0f) / 100.0f;
    // Crossfades the three rpm bands with weights that sum to 1: 1000 rpm gives 0.5, 0.5, 0, and
    // 1500 rpm gives 0, 0.5, 0.5.
    float w[3] = {1.0f, 0.0f, 0.0f};
    if (o >= 0.0f) {
      const float ee = o > 1.0f ? 1.0f : o;
      w[0] = 1.0f - ee;
      if (d < 0.0f) {
        w[1] = ee;
      } else {
        const float c = d > 1.0f ? 1.0f : d;
        w[1] = ee * (1.0f - c);
        w[2] = c;
      }
    }
    for (;;) {
      // Subtracting the old threshold keeps the overshoot, so timing does not drift; the loop
      // repeats when one step spans several firings.
      e->fire_phase = e->fire_phase - e->fire_threshold;
      const int cyl = firing_order[e->fire_index];
      const float nd = plain_noise(e);
      const float nl = plain_noise(e);
      e->level_drift = e->level_drift * 0.97f + nd * 0.03f;
      // The slow drift is scaled by u, so it has no effect at 576 rpm or below.
      const float a = ((ja * nl + 1.0f) + (0.09f * e->level_drift) * u) * cylinder_level[cyl];
      const int32_t on[3] = {e->layer_k, e->layer_body, e->layer_bark};
      for (int layer = 0; layer < 3; ++layer) {
        if (!on[layer]) continue;
        for (int band = 0; band < 3; ++band) {
          const float g = a * w[band];
          // A silent band or a switched-off layer draws no random number and takes no voice slot.
          if (g <= 0.0f) continue;
          const int index = static_cast<int>(e->rng_state & 63u);
          e->rng_state = e->rng_state * 1664525u + 1013904223u;
          const GrainRef& ref = engine_banks[layer][band][index];
          GrainVoice& v = e->voices[e->voice_cursor];
          v.data = ref.data;
          v.length = ref.length;
          v.position = 0.0f;
          v.gain = g;
          v.active = 1;
          // Slots are reused in turn, so a new grain replaces whatever its slot still plays.
          e->voice_cursor = (e->voice_cursor + 1) % 32;
        }
      }
      const float ni = plain_noise(e);
      e->fire_index = (e->fire_index + 1) % 4;
      e->fire_threshold = jt * ni + 1.0f;
      if (!(e->fire_phase >= e->fire_threshold)) break;
    }
  }
  float sum = 0.0f;
  for (int slot = 0; slot < 32; ++slot) {
    GrainVoice& v = e->voices[slot];
    if (v.active != 1) continue;
    if (v.position >= static_cast<float>(v.length)) {
      v.active = 0;
      continue;
    }
    const int i = static_cast<int>(v.position);
    float s = plain_read(v.data, i);
    // The last sample of a grain has no successor to interpolate towards and is used as it is.
    if (i + 1 < v.length) {
      const float s1 = plain_read(v.data, i + 1);
      s = s + (s1 - s) * (v.position - static_cast<float>(i));
    }
    sum = sum + s * v.gain;
    v.position = v.position + 12000.0f * dt;
  }
  return sum;
}

float plain_saturate(float y) { return y / (std::fabs(y) * 0.35f + 1.0f); }

}  // namespace

float plain_engine_generate_sample(EngineSound* e, float dt) {
  const float step = 12000.0f * dt;
  if (e->state == ENGINE_STARTING) {
    const float p = e->state_samples / 31199.998046875f;
    float r, c;
    if (p < 0.0f) {
      r = 500.0f;
      c = 0.0f;
    } else {
      const float q = p > 1.0f ? 1.0f : p;
      c = q / 0.3f;
      if (c > 1.0f) c = 1.0f;
      r = q * 76.0f + 500.0f;
    }
    // Smoothstep fade-in, complete after the first 30% of the start; c = 0.5 gives g = 0.5.
    const float g = (3.0f - (c + c)) * (c * c);
    const float raw = plain_running_sample(e, dt, r);
    e->state_samples = step + e->state_samples;
    const float y = raw * g;
    if (e->state_samples >= 31199.998046875f) e->state = ENGINE_RUNNING;
    return plain_saturate(y);
  }
  if (e->state == ENGINE_RUNNING) {
    return plain_saturate(plain_running_sample(e, dt, e->rpm));
  }
  if (e->state == ENGINE_STOPPING) {
    const float p = e->state_samples / 26400.0f;
    float r, h;
    if (p < 0.0f) {
      r = e->rpm;
      h = 1.0f;
    } else {
      const float c = p > 1.0f ? 1.0f : p;
      // Glides from the set rpm to 576 while the level falls as 1 - c * c: from 1800 rpm, halfway
      // gives 1188 rpm at level 0.75.
      r = (1.0f - c) * e->rpm + 576.0f * c;
      h = 1.0f - c * c;
    }
    const float raw = plain_running_sample(e, dt, r);
    const float y = raw * h;
    e->state_samples = step + e->state_samples;
    if (e->state_samples >= 26400.0f) {
      e->state = ENGINE_OFF;
      // Clearing the voices keeps grain tails out of a later start; this last sample is already
      // mixed.
      for (GrainVoice& v : e->voices) v.active = 0;
    }
    return plain_saturate(y);
  }
  return 0.0f;
}
