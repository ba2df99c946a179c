// SPDX-License-Identifier: MIT
// The microcontrollers' stretch mixer: the direct one alone. It reads the
// 8-bit grains where they are stored, so the block form needs no table of
// decoded grains and no vector unit, and builds freestanding.
#include "engine_block.h"

namespace {

uint32_t direct_stretches = 0;

}  // namespace

int engine_block_mixer_available(int mixer) { return mixer == ENGINE_MIX_DIRECT ? 1 : 0; }

int engine_block_use_mixer(int mixer) { return engine_block_mixer_available(mixer); }

void engine_block_prepare(void) {}

uint32_t engine_block_stretches(int mixer) { return mixer == ENGINE_MIX_DIRECT ? direct_stretches : 0; }

void engine_block_mix(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain) {
#if defined(ES_SOFT_FLOAT_MIX)
  // No floating-point unit: the integer form, with nothing called per sample.
  engine_mix_grains_soft(out, length, spans, count, gain);
#else
  engine_mix_grains(out, length, spans, count, gain);
#endif
  ++direct_stretches;
}
