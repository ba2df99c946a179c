// SPDX-License-Identifier: MIT
// engine_bank_file: the text of an engine_grains.cpp, the file that defines
// the nine grain banks a build plays.
//
// ABOUT
//   One writer for every maker of grain banks (the grain generator, the
//   importer), so that every engine_grains.cpp has the same form: the given
//   head (comment lines), the include of engine_banks.h, each grain as a
//   `const uint8_t NAME_K[LENGTH]` array of its stored bytes, sixteen to a
//   line, then the nine GrainBank tables, bank by bank in layer-major order.
//   Names and the stored form are engine_profile.h's.
//
// USAGE
//   EngineBankGrains grains;   // grains[layer][band][k]: signed 8-bit values
//   ...
//   std::string text = engine_bank_file_text("// made by ...\n", grains);
//
// RULES
//   - Pure function; allocates only the returned text. Host tools only: not
//     part of the synthesiser.
//   - Every grain must hold 1 to 65535 samples (a GrainRef's length).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine_profile.h"

using EngineBankGrains = std::vector<int8_t>[ENGINE_LAYERS][ENGINE_BANDS][GRAINS_PER_BANK];

// `head` is put first as it stands (comment lines, each ending in '\n').
std::string engine_bank_file_text(const std::string& head, const EngineBankGrains& grains);
