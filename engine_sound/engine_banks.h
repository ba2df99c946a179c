// SPDX-License-Identifier: MIT
// Grain banks and engine tables: constant data private to the engine_sound
// module. Only the synthesiser reads them; this header exists for the module
// itself, for the engine_grains.cpp that defines the banks, and for its
// tests, benchmarks and the grain tools. The stored form of a grain and the
// banks' names and lengths are in engine_profile.h.
#pragma once

#include <stdint.h>

#include "engine_profile.h"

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
extern const GrainRef* const engine_banks[ENGINE_LAYERS][ENGINE_BANDS];

// Cylinder fired at each step of the firing sequence, and each cylinder's level.
extern const int32_t firing_order[4];
extern const float cylinder_level[4];
