// SPDX-License-Identifier: MIT
// engine_sound: granular synthesiser of a four-cylinder engine ("Halvik 9273").
//
// ABOUT
//   One EngineSound record holds the whole state of one synthesiser: the target
//   speed, a four-cylinder firing clock with interval and level jitter, a
//   32-bit noise generator with a fixed seed, a ring of 32 grain voices and the
//   start-up / shut-down phases. Each firing event starts short 8-bit grains
//   from nine constant banks (layers K, BODY and BARK, each in a low, med and
//   high speed band crossfaded by speed) and the voices are mixed into one
//   float sample, soft-saturated by y / (|y| * 0.35 + 1).
//
//   Everything is single-precision arithmetic in a fixed order, so the same
//   calls give the same samples to the last bit on every run and platform.
//
// USAGE
//   EngineSound e;
//   engine_init(&e);
//   engine_set_rpm(&e, 576.0f);
//   engine_set_running(&e, 1);                       // 2.6 s start-up begins
//   for (...) out = engine_generate_sample(&e, ENGINE_SOUND_DT);
//   engine_generate_block(&e, ENGINE_SOUND_DT, buffer, 512);  // the same, 512 at once
//
// RULES
//   - No function checks its record pointer: pass a record set up by engine_init.
//   - A record is used by one thread at a time; it has no lock.
//   - engine_generate_sample and engine_generate_block are real-time safe: they
//     allocate nothing, take no lock, make no system call and do a bounded
//     amount of work per sample.
//   - The record is a plain value with no resources: copy it, embed it, drop it.
#pragma once

#include <stdint.h>

#include "engine_profile.h"  // GrainRef, the banks' layout, the speed range

// Samples per second of the grains and of the output.
constexpr int SAMPLE_RATE = 12000;

// The time step both programs pass: the float nearest 1/12000 s, for which
// 12000 * dt is exactly 1.0, so every sample clock advances by whole samples.
constexpr float ENGINE_SOUND_DT = 1.0f / 12000.0f;

enum EngineState : int32_t {
  ENGINE_OFF = 0,       // silence; nothing advances
  ENGINE_STARTING = 1,  // 2.6 s: speed ramps 500 -> 576 rpm while the level fades in
  ENGINE_RUNNING = 2,   // the target rpm at full level
  ENGINE_STOPPING = 3,  // 2.2 s: speed moves target -> 576 rpm while the level fades out
};

// One playing grain. While `active` is 0 the other fields are left-overs.
struct GrainVoice {
  const uint8_t* data;  // the grain's stored (scrambled) bytes
  uint16_t length;      // samples in the grain
  float position;       // read position in samples, 0 when the grain starts
  float gain;           // the grain's level, fixed at its start
  int32_t active;       // 1 while sounding
};

constexpr int ENGINE_VOICES = 32;

struct EngineSound {
  float rpm;             // target speed, always within 480..2200
  float fire_phase;      // progress towards the next firing, in events
  float fire_threshold;  // value fire_phase must reach for the next event
  float level_drift;     // slowly wandering level offset
  float state_samples;   // samples spent in the current start-up or shut-down
  int32_t fire_index;    // position 0..3 in the firing order of the next event
  int32_t voice_cursor;  // slot 0..31 that the next grain takes
  int32_t running;       // last running request, 0 or 1
  EngineState state;
  uint32_t rng_state;    // noise generator, seeded 0x9273CAFE
  GrainVoice voices[ENGINE_VOICES];
  int32_t layer_k;       // layer switches, 0 or 1
  int32_t layer_body;
  int32_t layer_bark;
  // Which slots sound: bit i is set exactly while voices[i].active is 1. The
  // module keeps the two together so that the mixer visits only sounding
  // voices instead of testing all 32 flags on every sample. It sits in what
  // would otherwise be the record's tail padding. Callers never write it.
  uint32_t sounding;
  // The nine banks the scheduler starts grains from, layer (K, BODY, BARK)
  // major and band (low, med, high) minor, 64 entries each; null (as
  // engine_init leaves it) means the compiled-in banks. Set by
  // engine_set_banks.
  const GrainRef* const (*banks)[3];
};

// Zeroes the record, then: rpm 576, fire_phase 0.96, fire_threshold 1.0,
// rng_state 0x9273CAFE, all three layers on, engine off, every voice free.
void engine_init(EngineSound* engine);

// Target speed, clamped to ENGINE_RPM_MIN..ENGINE_RPM_MAX, 480..2200 rpm
// (infinities too); NaN is ignored and the target stays what it was. Heard
// while running, and where a shut-down starts (it glides from the target to
// 576 rpm); the start-up ramp ignores it.
void engine_set_rpm(EngineSound* engine, float rpm);

// Running request, edge-triggered: only a change acts. A start (non-zero)
// cuts every sounding grain and begins the 2.6 s start-up from any state; a
// stop begins the 2.2 s shut-down unless the engine is already off.
void engine_set_running(EngineSound* engine, int request);

// Layer switches (non-zero means on). They take effect at the next firing
// event; grains already sounding play to their end.
void engine_set_layers(EngineSound* engine, int k, int body, int bark);

// Grain banks given at run time instead of the compiled-in ones, for trying
// out a profile without building it in: `banks` is layer major, band minor,
// each of the nine a GrainRef[GRAINS_PER_BANK] whose grains are stored as
// engine_profile.h says; null goes back to the compiled-in banks.
// The caller keeps the table and the grains alive while the record uses
// them. Takes effect at the next firing event.
void engine_set_banks(EngineSound* engine, const GrainRef* const banks[3][3]);

// The next output sample, soft-saturated; always finite, its magnitude below
// 1/0.35. Exactly 0.0 while the engine is off (or `state` holds no valid
// state). A step `dt` that is not finite or not above 0 gives 0.0 and changes
// nothing; a step above 0.05 s is taken as 0.05 s, so one call's work stays
// bounded.
float engine_generate_sample(EngineSound* engine, float dt);

// Fills out[0..count) with exactly the samples of `count` calls of
// engine_generate_sample(engine, dt) and leaves the record exactly as those
// calls leave it; count 0 (or less) does nothing. The same rules hold,
// those for `dt` included: real-time safe, no allocation, work bounded by
// count. Whole-sample steps (12000 * dt == 1, as ENGINE_SOUND_DT) take the
// fast path, which mixes the samples between two firing events voice by
// voice; other steps run the per-sample form. On the desktop the fast path
// mixes with vector arithmetic, about ten times faster per sample, from a
// table of decoded grains that the first engine_init builds (1 MiB of static
// storage; banks given by engine_set_banks are read directly). The
// microcontroller build reads the 8-bit grains directly and needs no table.
void engine_generate_block(EngineSound* engine, float dt, float* out, int count);

// engine_generate_sample mapped to 0..255: -1 or less is 0, 0 is 128, 1 or
// more is 255.
uint8_t engine_generate_sample_u8(EngineSound* engine, float dt);
