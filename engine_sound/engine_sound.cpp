// The synthesiser: engine states, firing scheduler and voice mixer.
//
// Real-time rule: engine_generate_sample runs 12000 times a second on the audio
// worker. Nothing here allocates, locks, sleeps or does I/O, and the work per
// call is bounded (one clock update, in practice at most one firing event with
// at most six grain starts, and one pass over the sounding voices).
//
// Bit-exactness: every expression follows a fixed order of single-precision
// operations; the build forbids contraction into fused multiply-adds. Any
// shortcut taken here gives the same float as the plain formula, and the test
// suite checks that against a literal implementation over long runs.
#include "engine_sound.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine_banks.h"

const int32_t firing_order[4] = {0, 2, 3, 1};
const float cylinder_level[4] = {1.0f, 0.975f, 1.02f, 0.99f};

const GrainRef* const engine_banks[3][3] = {
    {halvik_engine_k_low, halvik_engine_k_med, halvik_engine_k_high},
    {halvik_exhaust_body_low, halvik_exhaust_body_med, halvik_exhaust_body_high},
    {halvik_exhaust_bark_low, halvik_exhaust_bark_med, halvik_exhaust_bark_high},
};

namespace {

// 2.6 s * 12000 as single precision computes it; the start-up ends when
// state_samples reaches this, which with whole-sample steps is after exactly
// 31200 calls.
constexpr float START_SAMPLES = 31199.998046875f;
constexpr float STOP_SAMPLES = 26400.0f;

// The value of every stored byte, the same float as (int8_t)(b ^ key) / 127.0f
// computed per read: one load instead of an XOR, a conversion and a division.
constexpr std::array<float, 256> make_decode_table() {
  std::array<float, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<float>(static_cast<int8_t>(static_cast<uint8_t>(b ^ GRAIN_KEY))) / 127.0f;
  }
  return table;
}
constexpr std::array<float, 256> decode = make_decode_table();

uint32_t rng_step(EngineSound* e) {
  e->rng_state = e->rng_state * 1664525u + 1013904223u;
  return e->rng_state;
}

// Steps the generator, then maps bits 8..23 of the new value to -1..1.
float draw_noise(EngineSound* e) {
  return static_cast<float>((rng_step(e) >> 8) & 0xFFFFu) / 32767.5f - 1.0f;
}

// The low six bits of the current value, then a step.
int draw_grain_index(EngineSound* e) {
  const int index = static_cast<int>(e->rng_state & 63u);
  rng_step(e);
  return index;
}

void silence_voices(EngineSound* e) {
  for (GrainVoice& v : e->voices) v.active = 0;
  e->sounding = 0;
}

float saturate(float y) { return y / (std::fabs(y) * 0.35f + 1.0f); }

struct EventShape {
  float u;           // speed fraction, 0 at 576 rpm and below, 1 at 2200
  float ja;          // amplitude jitter depth
  float jt;          // interval jitter depth
  float weight[3];   // band weights low, med, high
};

EventShape event_shape(float r) {
  EventShape s{};
  const float t = (r - 576.0f) / 1624.0f;
  if (t >= 0.0f) {
    s.u = t > 1.0f ? 1.0f : t;
    s.ja = s.u * 0.055f + 0.025f;
    s.jt = s.u * 0.02f + 0.006f;
  } else {
    s.u = 0.0f;
    s.ja = 0.025f;
    s.jt = 0.006f;
  }
  const float o = (r - 950.0f) / 100.0f;
  const float d = (r - 1450.0f) / 100.0f;
  if (o < 0.0f) {
    s.weight[0] = 1.0f;
  } else {
    const float e = o > 1.0f ? 1.0f : o;
    s.weight[0] = 1.0f - e;
    if (d < 0.0f) {
      s.weight[1] = e;
    } else {
      const float c = d > 1.0f ? 1.0f : d;
      s.weight[1] = e * (1.0f - c);
      s.weight[2] = c;
    }
  }
  return s;
}

void fire_event(EngineSound* e, const EventShape& s, int cylinder) {
  const float nd = draw_noise(e);
  const float nl = draw_noise(e);
  e->level_drift = e->level_drift * 0.97f + nd * 0.03f;
  const float level = ((s.ja * nl + 1.0f) + (0.09f * e->level_drift) * s.u) * cylinder_level[cylinder];
  const int32_t layer_on[3] = {e->layer_k, e->layer_body, e->layer_bark};
  const GrainRef* const (*banks)[3] = e->banks != nullptr ? e->banks : engine_banks;
  for (int layer = 0; layer < 3; ++layer) {
    if (layer_on[layer] == 0) continue;
    for (int band = 0; band < 3; ++band) {
      const float g = level * s.weight[band];
      if (g <= 0.0f) continue;
      const GrainRef& grain = banks[layer][band][draw_grain_index(e)];
      GrainVoice& v = e->voices[e->voice_cursor];
      v.data = grain.data;
      v.length = grain.length;
      v.position = 0.0f;
      v.gain = g;
      v.active = 1;
      e->sounding |= 1u << e->voice_cursor;
      e->voice_cursor = (e->voice_cursor + 1) % ENGINE_VOICES;
    }
  }
}

// Mixes the sounding voices and advances them. Only the sounding slots are
// visited, but always in slot order 0..31: float addition is not associative,
// so the order is part of the result.
float mix_voices(EngineSound* e, float step) {
  float sum = 0.0f;
  uint32_t sounding = e->sounding;
  for (uint32_t pending = sounding; pending != 0; pending &= pending - 1) {
    const int slot = std::countr_zero(pending);
    GrainVoice& v = e->voices[slot];
    const float position = v.position;
    // Positions start at 0 and only grow (the step is 12000 * dt > 0), so
    // "position >= length" is the same test on the whole part.
    const int i = static_cast<int>(position);
    if (i >= v.length) {
      v.active = 0;
      sounding &= ~(1u << slot);
      continue;
    }
    const uint8_t* data = v.data;
    float s = decode[data[i]];
    // With whole-sample steps the fraction is 0 and the blend gives s back
    // exactly (s + (s' - s) * 0 == s for every finite s), so it is skipped.
    const float frac = position - static_cast<float>(i);
    if (frac != 0.0f && i + 1 < v.length) {
      s = s + (decode[data[i + 1]] - s) * frac;
    }
    sum = sum + s * v.gain;
    v.position = position + step;
  }
  e->sounding = sounding;
  return sum;
}

// One sample of the running engine at effective speed r: advance the firing
// clock, fire the events that fall due, mix.
float render_running_sample(EngineSound* e, float dt, float r) {
  e->fire_phase = ((4.0f * r) * dt) / 120.0f + e->fire_phase;
  if (e->fire_phase >= e->fire_threshold) {
    const EventShape shape = event_shape(r);
    do {
      e->fire_phase = e->fire_phase - e->fire_threshold;
      fire_event(e, shape, firing_order[e->fire_index]);
      const float ni = draw_noise(e);
      e->fire_index = (e->fire_index + 1) % 4;
      e->fire_threshold = shape.jt * ni + 1.0f;
    } while (e->fire_phase >= e->fire_threshold);
  }
  return mix_voices(e, 12000.0f * dt);
}

}  // namespace

void engine_init(EngineSound* engine) {
  std::memset(engine, 0, sizeof *engine);
  engine->rpm = 576.0f;
  engine->fire_phase = 0.96f;
  engine->fire_threshold = 1.0f;
  engine->state = ENGINE_OFF;
  engine->rng_state = 0x9273CAFEu;
  engine->layer_k = 1;
  engine->layer_body = 1;
  engine->layer_bark = 1;
}

void engine_set_rpm(EngineSound* engine, float rpm) {
  if (rpm < 480.0f) {
    engine->rpm = 480.0f;
  } else if (rpm > 2200.0f) {
    engine->rpm = 2200.0f;
  } else {
    engine->rpm = rpm;
  }
}

void engine_set_running(EngineSound* engine, int request) {
  const int32_t b = request != 0 ? 1 : 0;
  if (b == engine->running) return;
  engine->running = b;
  engine->state_samples = 0.0f;
  if (b == 1) {
    engine->state = ENGINE_STARTING;
    engine->fire_phase = 0.96f;
    engine->fire_threshold = 1.0f;
    silence_voices(engine);
  } else if (engine->state != ENGINE_OFF) {
    engine->state = ENGINE_STOPPING;
  }
}

void engine_set_layers(EngineSound* engine, int k, int body, int bark) {
  engine->layer_k = k != 0 ? 1 : 0;
  engine->layer_body = body != 0 ? 1 : 0;
  engine->layer_bark = bark != 0 ? 1 : 0;
}

void engine_set_banks(EngineSound* engine, const GrainRef* const banks[3][3]) { engine->banks = banks; }

float engine_generate_sample(EngineSound* engine, float dt) {
  const float step = 12000.0f * dt;
  switch (engine->state) {
    case ENGINE_STARTING: {
      const float p = engine->state_samples / START_SAMPLES;
      float r = 500.0f;
      float c = 0.0f;
      if (!(p < 0.0f)) {
        const float q = p > 1.0f ? 1.0f : p;
        c = q / 0.3f;
        if (c > 1.0f) c = 1.0f;
        r = q * 76.0f + 500.0f;
      }
      const float g = (3.0f - (c + c)) * (c * c);
      const float raw = render_running_sample(engine, dt, r);
      engine->state_samples = step + engine->state_samples;
      const float y = raw * g;
      if (engine->state_samples >= START_SAMPLES) engine->state = ENGINE_RUNNING;
      return saturate(y);
    }
    case ENGINE_RUNNING:
      return saturate(render_running_sample(engine, dt, engine->rpm));
    case ENGINE_STOPPING: {
      const float p = engine->state_samples / STOP_SAMPLES;
      float r = engine->rpm;
      float h = 1.0f;
      if (!(p < 0.0f)) {
        const float c = p > 1.0f ? 1.0f : p;
        r = (1.0f - c) * engine->rpm + 576.0f * c;
        h = 1.0f - c * c;
      }
      const float raw = render_running_sample(engine, dt, r);
      const float y = raw * h;
      engine->state_samples = step + engine->state_samples;
      if (engine->state_samples >= STOP_SAMPLES) {
        engine->state = ENGINE_OFF;
        silence_voices(engine);
      }
      return saturate(y);
    }
    default:
      return 0.0f;
  }
}

uint8_t engine_generate_sample_u8(EngineSound* engine, float dt) {
  float x = engine_generate_sample(engine, dt);
  if (x < -1.0f) return 0;
  if (x > 1.0f) x = 1.0f;
  return static_cast<uint8_t>(static_cast<int>((x * 0.5f + 0.5f) * 255.0f + 0.5f));
}
