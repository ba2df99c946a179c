// SPDX-License-Identifier: MIT
// grain_design: the recipe of the nine grain banks of the engine sound.
//
// ABOUT
//   Builds the 576 grains (nine banks of 64, the default lengths of
//   engine_profile.h) from fixed seeds with its own noise generator and its own exp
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

// The complete text of engine_sound/engine_grains.cpp, written by
// engine_bank_file_text.
std::string grains_source();
