// SPDX-License-Identifier: MIT
// The synthesiser: engine states, firing scheduler and voice mixer.
//
// Real-time rule: engine_generate_sample runs 12000 times a second on the audio
// thread, engine_generate_block 512 samples at a time. Nothing here
// allocates, locks, sleeps or does I/O, and the work per sample is bounded
// (one clock update, in practice at most one firing event with at most six
// grain starts, and one pass over the sounding voices). The one exception is
// the desktop mixer's table of decoded grains, filled once by the first
// engine_init (engine_block.h).
//
// Freestanding: this file, the grain banks and engine_block_direct.cpp build
// with no C++ standard library (engine_builtins.h) and no heap, for
// microcontrollers.
//
// Bit-exactness: every expression follows a fixed order of single-precision
// operations; the build forbids contraction into fused multiply-adds. Any
// shortcut taken here gives the same float as the plain formula, and the test
// suite checks that against a literal implementation over long runs.
#include "engine_sound.h"

#include "engine_banks.h"
#include "engine_block.h"
#include "engine_builtins.h"

const int32_t firing_order[4] = {0, 2, 3, 1};
const float cylinder_level[4] = {1.0f, 0.975f, 1.02f, 0.99f};

const GrainRef* const engine_banks[ENGINE_LAYERS][ENGINE_BANDS] = {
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
// computed per read: one load instead of an XOR, a conversion and a division
// (1 KiB of constant data).
struct DecodeTable {
  float value[256];
};
constexpr DecodeTable make_decode_table() {
  DecodeTable table{};
  for (int b = 0; b < 256; ++b) {
    table.value[b] = static_cast<float>(static_cast<int8_t>(static_cast<uint8_t>(b ^ GRAIN_KEY))) / 127.0f;
  }
  return table;
}
constexpr DecodeTable decode_table = make_decode_table();
constexpr const float* decode = decode_table.value;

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

float saturate(float y) { return y / (es_fabsf(y) * ENGINE_SATURATION_KNEE + 1.0f); }

struct EventShape {
  float u;           // speed fraction, 0 at 576 rpm and below, 1 at 2200
  float ja;          // amplitude jitter depth
  float jt;          // interval jitter depth
  float weight[3];   // band weights low, med, high
};

EventShape event_shape(float r) {
  EventShape s{};
  const float t = (r - ENGINE_RPM_IDLE) / (ENGINE_RPM_MAX - ENGINE_RPM_IDLE);
  if (t >= 0.0f) {
    s.u = t > 1.0f ? 1.0f : t;
    s.ja = s.u * 0.055f + 0.025f;
    s.jt = s.u * 0.02f + 0.006f;
  } else {
    s.u = 0.0f;
    s.ja = 0.025f;
    s.jt = 0.006f;
  }
  const float o = (r - ENGINE_BAND_MED_RPM) / ENGINE_CROSSFADE_RPM;
  const float d = (r - ENGINE_BAND_HIGH_RPM) / ENGINE_CROSSFADE_RPM;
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

// Starts the grains of one firing event.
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
      const int index = draw_grain_index(e);
      const GrainRef& grain = banks[layer][band][index];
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
    const int slot = es_countr_zero(pending);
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

// The firing clock's advance in one sample at effective speed r.
float clock_step(float dt, float r) { return ((4.0f * r) * dt) / 120.0f; }

// Fires the events that fall due now that the clock has advanced.
void fire_due_events(EngineSound* e, float r) {
  if (!(e->fire_phase >= e->fire_threshold)) return;
  const EventShape shape = event_shape(r);
  do {
    e->fire_phase = e->fire_phase - e->fire_threshold;
    fire_event(e, shape, firing_order[e->fire_index]);
    const float ni = draw_noise(e);
    e->fire_index = (e->fire_index + 1) % 4;
    e->fire_threshold = shape.jt * ni + 1.0f;
  } while (e->fire_phase >= e->fire_threshold);
}

// One sample of the running engine at effective speed r: advance the firing
// clock, fire the events that fall due, mix.
float render_running_sample(EngineSound* e, float dt, float r) {
  e->fire_phase = clock_step(dt, r) + e->fire_phase;
  fire_due_events(e, r);
  return mix_voices(e, 12000.0f * dt);
}

// Effective speed and fade gain of the start-up after `samples` of it.
void start_ramp(float samples, float* r, float* g) {
  const float p = samples / START_SAMPLES;
  float speed = 500.0f;
  float c = 0.0f;
  if (!(p < 0.0f)) {
    const float q = p > 1.0f ? 1.0f : p;
    c = q / 0.3f;
    if (c > 1.0f) c = 1.0f;
    speed = q * 76.0f + 500.0f;
  }
  *r = speed;
  *g = (3.0f - (c + c)) * (c * c);
}

// Effective speed and fade gain of the shut-down after `samples` of it.
void stop_ramp(float samples, float rpm, float* r, float* h) {
  const float p = samples / STOP_SAMPLES;
  float speed = rpm;
  float fade = 1.0f;
  if (!(p < 0.0f)) {
    const float c = p > 1.0f ? 1.0f : p;
    speed = (1.0f - c) * rpm + ENGINE_RPM_IDLE * c;
    fade = 1.0f - c * c;
  }
  *r = speed;
  *h = fade;
}

// The step a call works with, or 0 for a step it refuses. A step that is not
// finite or not above 0 would run the clocks backwards or never end the
// firing loop (and a negative one reads before a grain); a step above 50 ms
// is taken as 50 ms so that one call's work stays bounded: at most about four
// firing events and one pass over the voices. Every step the programs pass
// is far inside and keeps its bits.
float usable_step(float dt) {
  if (!(dt > 0.0f) || !(dt <= 3.4028235e38f)) return 0.0f;
  return dt > 0.05f ? 0.05f : dt;
}

// ---- block form ----------------------------------------------------------

// Whether every sounding voice suits the stretch mixer: a whole sample
// position within 0..65535 (a voice left by a step that was not a whole
// sample, or placed by hand, may hold anything).
bool voices_fit_block(const EngineSound* e) {
  for (uint32_t pending = e->sounding; pending != 0; pending &= pending - 1) {
    const GrainVoice& v = e->voices[es_countr_zero(pending)];
    if (!(v.position >= 0.0f && v.position <= 65535.0f)) return false;
    if (v.position != static_cast<float>(static_cast<int>(v.position))) return false;
  }
  return true;
}

}  // namespace

// Advances the firing clock by up to `limit` samples of a constant speed in
// which it does not reach `threshold`, and returns how many it advanced; the
// sample after them (if fewer than `limit`) is one whose step fires.
//
// The result is the clock that stepping one addition at a time gives, found
// with far fewer operations: while phase stays within one binade [2^e,
// 2^(e+1)) its floats are the multiples of u = 2^(e-23), so each addition
// phase + inc rounds to phase + D*u with D the whole number nearest to inc/u,
// the same D every time (unless inc/u is exactly halfway between two, where
// the tie goes by phase's last bit). Integer arithmetic on the significands
// then says how many steps stay inside and which one reaches the threshold.
// Low phases (a binade passes in a few steps), the steps that leave a binade,
// ties and anything unusual are taken one addition at a time.
int engine_clock_run(float* phase_io, float inc, float threshold, int limit) {
  constexpr int32_t BINADE_UNITS = int32_t{1} << 24;
  float phase = *phase_io;
  int n = 0;
  const float low = inc * 16.0f;
  while (n < limit && !(phase >= low)) {
    const float next = inc + phase;
    if (next >= threshold) {
      *phase_io = phase;
      return n;
    }
    phase = next;
    ++n;
  }
  const uint32_t inc_bits = es_bit_cast<uint32_t>(inc);
  const uint32_t threshold_bits = es_bit_cast<uint32_t>(threshold);
  const int32_t inc_exponent = static_cast<int32_t>(inc_bits >> 23);  // sign bit included: 0 when positive
  const int32_t threshold_exponent = static_cast<int32_t>(threshold_bits >> 23);
  const int32_t inc_m = static_cast<int32_t>((inc_bits & 0x7FFFFFu) | 0x800000u);
  const int32_t threshold_m = static_cast<int32_t>((threshold_bits & 0x7FFFFFu) | 0x800000u);
  const bool usual = inc_exponent >= 1 && inc_exponent < 255 && threshold_exponent < 255;
  while (n < limit) {
    const uint32_t bits = es_bit_cast<uint32_t>(phase);
    const int32_t exponent = static_cast<int32_t>(bits >> 23);
    if (usual && exponent >= inc_exponent + 4 && exponent < 255 && phase < threshold) {
      // D = inc / u rounded to nearest, from inc's significand.
      const int32_t shift = exponent - inc_exponent;
      int32_t d = 0;
      bool tie = false;
      if (shift < 26) {
        const int32_t half = int32_t{1} << (shift - 1);
        const int32_t rest = inc_m & ((half << 1) - 1);
        d = (inc_m >> shift) + (rest > half ? 1 : 0);
        tie = rest == half;
      }
      if (!tie) {
        if (d == 0) {
          // Every addition rounds back to phase: the clock stands still.
          *phase_io = phase;
          return limit;
        }
        const int32_t m = static_cast<int32_t>((bits & 0x7FFFFFu) | 0x800000u);
        const int32_t inside = (BINADE_UNITS - 1 - m) / d;  // steps that stay in the binade
        const uint32_t top = static_cast<uint32_t>(exponent) << 23;
        // A threshold above phase in the same binade is a multiple of u
        // there; one in a higher binade no step inside reaches.
        if (threshold_exponent == exponent) {
          const int32_t firing = (threshold_m - m + d - 1) / d;
          if (firing <= inside && firing <= limit - n) {
            const int32_t last = m + (firing - 1) * d;
            *phase_io = es_bit_cast<float>(top | static_cast<uint32_t>(last - 0x800000));
            return n + firing - 1;
          }
        }
        const int32_t k = inside < limit - n ? inside : limit - n;
        phase = es_bit_cast<float>(top | static_cast<uint32_t>(m + k * d - 0x800000));
        n += k;
        if (n == limit) break;
        // The step that leaves the binade rounds in the next one: one
        // addition, as below.
      }
    }
    const float next = inc + phase;
    if (next >= threshold) break;
    phase = next;
    ++n;
  }
  *phase_io = phase;
  return n;
}

namespace {

constexpr int STRETCH_BUFFER = ENGINE_STRETCH_MAX + ENGINE_MIX_TILE;

// One stretch of whole-sample steps: the first sample's clock step with any
// events it fires, then the samples up to the next event, the end of a
// start-up or shut-down, or `limit`. Mixes them, writes them to `out` and
// returns how many.
int render_stretch(EngineSound* e, float dt, float* out, int limit) {
  alignas(32) float gain[STRETCH_BUFFER];
  const float step = 12000.0f * dt;
  int length = 0;
  bool ramp = true;
  bool ends_off = false;
  if (e->state == ENGINE_RUNNING) {
    ramp = false;
    const float r = e->rpm;
    const float inc = clock_step(dt, r);
    e->fire_phase = inc + e->fire_phase;
    fire_due_events(e, r);
    length = 1 + engine_clock_run(&e->fire_phase, inc, e->fire_threshold, limit - 1);
  } else {
    const bool starting = e->state == ENGINE_STARTING;
    while (length < limit) {
      float r, g;
      if (starting) {
        start_ramp(e->state_samples, &r, &g);
      } else {
        stop_ramp(e->state_samples, e->rpm, &r, &g);
      }
      const float phase = clock_step(dt, r) + e->fire_phase;
      if (length > 0 && phase >= e->fire_threshold) break;
      e->fire_phase = phase;
      if (length == 0) fire_due_events(e, r);
      gain[length++] = g;
      e->state_samples = step + e->state_samples;
      if (starting && e->state_samples >= START_SAMPLES) {
        e->state = ENGINE_RUNNING;
        break;
      }
      if (!starting && e->state_samples >= STOP_SAMPLES) {
        e->state = ENGINE_OFF;
        ends_off = true;
        break;
      }
    }
    for (int j = length; j < STRETCH_BUFFER; ++j) gain[j] = 0.0f;
  }

  // Each sounding voice adds min(length, what is left of it) samples; one
  // whose grain ends inside the stretch is freed, as the per-sample mixer
  // frees it in the call after its last sample.
  EngineVoiceSpan spans[ENGINE_VOICES];
  int count = 0;
  uint32_t sounding = e->sounding;
  for (uint32_t pending = sounding; pending != 0; pending &= pending - 1) {
    const int slot = es_countr_zero(pending);
    GrainVoice& v = e->voices[slot];
    const int position = static_cast<int>(v.position);
    const int left = v.length - position;
    const int n = left < length ? (left > 0 ? left : 0) : length;
    if (n > 0) {
      spans[count++] = EngineVoiceSpan{v.data, v.length, position, v.gain, n};
      v.position = static_cast<float>(position + n);
    }
    if (n < length) {
      v.active = 0;
      sounding &= ~(1u << slot);
    }
  }
  e->sounding = sounding;
  engine_block_mix(out, length, spans, count, ramp ? gain : nullptr);
  if (ends_off) silence_voices(e);
  return length;
}

}  // namespace

void engine_mix_grains(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain) {
  for (int j = 0; j < length; ++j) out[j] = 0.0f;
  for (int k = 0; k < count; ++k) {
    const uint8_t* data = spans[k].data + spans[k].position;
    const float g = spans[k].gain;
    const int n = spans[k].count;
    for (int j = 0; j < n; ++j) out[j] = out[j] + decode[data[j]] * g;
  }
  if (gain != nullptr) {
    for (int j = 0; j < length; ++j) out[j] = out[j] * gain[j];
  }
  for (int j = 0; j < length; ++j) out[j] = saturate(out[j]);
}

void engine_init(EngineSound* engine) {
  es_memset(engine, 0, sizeof *engine);
  engine->rpm = ENGINE_RPM_IDLE;
  engine->fire_phase = 0.96f;
  engine->fire_threshold = 1.0f;
  engine->state = ENGINE_OFF;
  engine->rng_state = 0x9273CAFEu;
  engine->layer_k = 1;
  engine->layer_body = 1;
  engine->layer_bark = 1;
  // What the block form's mixer needs is built here, before any real-time use.
  engine_block_prepare();
}

void engine_set_rpm(EngineSound* engine, float rpm) {
  // NaN fails every comparison and would pass the clamp; it is no speed.
  if (es_isnan(rpm)) return;
  if (rpm < ENGINE_RPM_MIN) {
    engine->rpm = ENGINE_RPM_MIN;
  } else if (rpm > ENGINE_RPM_MAX) {
    engine->rpm = ENGINE_RPM_MAX;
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
  dt = usable_step(dt);
  if (dt == 0.0f) return 0.0f;
  const float step = 12000.0f * dt;
  switch (engine->state) {
    case ENGINE_STARTING: {
      float r, g;
      start_ramp(engine->state_samples, &r, &g);
      const float raw = render_running_sample(engine, dt, r);
      engine->state_samples = step + engine->state_samples;
      const float y = raw * g;
      if (engine->state_samples >= START_SAMPLES) engine->state = ENGINE_RUNNING;
      return saturate(y);
    }
    case ENGINE_RUNNING:
      return saturate(render_running_sample(engine, dt, engine->rpm));
    case ENGINE_STOPPING: {
      float r, h;
      stop_ramp(engine->state_samples, engine->rpm, &r, &h);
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

void engine_generate_block(EngineSound* engine, float dt, float* out, int count) {
  if (count <= 0) return;
  dt = usable_step(dt);
  int n = 0;
  if (dt == 0.0f || 12000.0f * dt != 1.0f) {
    // Refused steps give zeros and change nothing; steps that are not whole
    // samples blend between grain samples, which only the per-sample form
    // does.
    for (; n < count; ++n) out[n] = engine_generate_sample(engine, dt);
    return;
  }
  bool fit = false;
  while (n < count) {
    if (engine->state != ENGINE_STARTING && engine->state != ENGINE_RUNNING && engine->state != ENGINE_STOPPING) {
      for (; n < count; ++n) out[n] = 0.0f;
      return;
    }
    // Voices left by a step that was not a whole sample, or placed by hand,
    // are played per sample until they end.
    if (!fit) fit = voices_fit_block(engine);
    if (!fit) {
      out[n++] = engine_generate_sample(engine, dt);
      continue;
    }
    const int limit = count - n < ENGINE_STRETCH_MAX ? count - n : ENGINE_STRETCH_MAX;
    n += render_stretch(engine, dt, out + n, limit);
  }
}

uint8_t engine_generate_sample_u8(EngineSound* engine, float dt) {
  float x = engine_generate_sample(engine, dt);
  if (x < -1.0f) return 0;
  if (x > 1.0f) x = 1.0f;
  return static_cast<uint8_t>(static_cast<int>((x * 0.5f + 0.5f) * 255.0f + 0.5f));
}
