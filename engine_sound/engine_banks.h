// SPDX-License-Identifier: MIT
// Grain banks and engine tables: constant data private to the engine_sound
// module. Only the synthesiser reads them; this header exists for the module
// itself and for its tests, benchmarks and the grain tools.
//
// A stored byte is the sample's signed 8-bit value XORed with GRAIN_KEY; a
// sample reads as (int8_t)(byte ^ GRAIN_KEY) / 127.0f, so from -128/127 to 1.0.
#pragma once

#include <cstdint>

// The key only keeps the raw arrays from being a playable 8-bit file; its
// alternating bits make silence (0) store as 0xA5 rather than as zero bytes.
constexpr uint8_t GRAIN_KEY = 0xA5;

struct GrainRef {
  const uint8_t* data;
  uint16_t length;
};

constexpr int GRAINS_PER_BANK = 64;
using GrainBank = GrainRef[GRAINS_PER_BANK];

extern const GrainBank halvik_engine_k_low;
extern const GrainBank halvik_engine_k_med;
extern const GrainBank halvik_engine_k_high;
extern const GrainBank halvik_exhaust_body_low;
extern const GrainBank halvik_exhaust_body_med;
extern const GrainBank halvik_exhaust_body_high;
extern const GrainBank halvik_exhaust_bark_low;
extern const GrainBank halvik_exhaust_bark_med;
extern const GrainBank halvik_exhaust_bark_high;

// The nine banks as the scheduler starts them: layer (K, BODY, BARK) major,
// band (low, med, high) minor.
extern const GrainRef* const engine_banks[3][3];

// Cylinder fired at each step of the firing sequence, and each cylinder's level.
extern const int32_t firing_order[4];
extern const float cylinder_level[4];
