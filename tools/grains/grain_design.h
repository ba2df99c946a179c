// SPDX-License-Identifier: MIT
// grain_design: the recipe of the nine grain banks of the engine sound.
//
// ABOUT
//   Builds the 576 grains (nine banks of 64, lengths as engine_banks.h
//   expects) from fixed seeds with its own noise generator and its own exp
//   and sine, so the result depends on nothing but IEEE double arithmetic:
//   every build on every host writes the same bytes. The recipe itself is
//   described at the top of grain_design.cpp.
//
// USAGE
//   std::string text = grains_source();   // the whole engine_grains.cpp
//
// RULES
//   - Pure function of nothing: no clock, no file, no environment.
//   - Single-threaded; allocates only the returned text and scratch vectors.
#pragma once

#include <string>

// The complete text of engine_sound/engine_grains.cpp: the 576 grain arrays,
// bytes stored as int8 value XOR GRAIN_KEY, followed by the nine bank tables.
std::string grains_source();
