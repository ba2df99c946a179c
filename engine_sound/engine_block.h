// SPDX-License-Identifier: MIT
// engine_block: the pieces of the block form (engine_generate_block) that the
// module shares between its translation units, its tests and its benchmark.
// Programs use engine_sound.h only.
//
// The block form mixes a stretch of samples between two firing events voice
// by voice: acc[j] = acc[j] + grain[p0 + j] * gain, so each sum (one sample)
// still adds its voices in slot order, exactly as the per-sample form does.
//
// The stretch goes to the build's mixer, one of two files:
//   engine_block_direct.cpp   reads the 8-bit grains directly (through the
//                             same 256-entry table as the per-sample form):
//                             no table of decoded grains, no vector unit,
//                             builds freestanding; for microcontrollers.
//   engine_block_decoded.cpp  the desktop's: every grain decoded once into a
//                             table of floats (1 MiB of static storage) and
//                             mixed with four- or eight-lane vector kernels,
//                             chosen at run time; also offers the direct one.
#pragma once

#include <stdint.h>

// Samples mixed as one tile by the vector kernels, whose sums stay in
// registers (8 vectors of 4 or 4 of 8).
constexpr int ENGINE_MIX_TILE = 32;

// Zero floats after each decoded grain: room for a tile to start at the
// grain's last sample.
constexpr int ENGINE_GRAIN_PAD = ENGINE_MIX_TILE;

// The longest stretch mixed at once. A stretch's fade gains are held in a
// buffer of this many samples and a tile more, zeros past the stretch.
constexpr int ENGINE_STRETCH_MAX = 512;

// One voice's part in a stretch: `count` samples of the grain `data` (of
// `length` stored bytes) from sample `position` on, times `gain`, added to
// the first `count` sums. Each span runs to the end of the stretch or to the
// end of its grain (position + count == length), never stopping short of
// both: the vector kernels read on past `count` and rely on finding either
// samples nobody reads or the zeros after a grain.
struct EngineVoiceSpan {
  const uint8_t* data;
  uint16_t length;
  int position;
  float gain;
  int count;
};

// The contract of a stretch mixer: for j in 0..length,
//   acc = 0, then for each span in order with count > j:
//   acc = acc + sample(data[position + j]) * gain,
//   y = acc * gain[j] (or acc when gain is null), out[j] = y / (|y| * 0.35 + 1).
// `gain`, when given, holds ENGINE_STRETCH_MAX + ENGINE_MIX_TILE values, zeros
// past `length`. Writes out[0..length) only.
//
// engine_mix_grains is the direct mixer: it reads each stored byte and adds
// its voices to out[] one after another.
void engine_mix_grains(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain);

// The direct mixer in integer arithmetic (engine_mix_soft.cpp): the same
// bits as engine_mix_grains, for processors without a floating-point unit.
void engine_mix_grains_soft(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain);

// The build's mixer (one of the two files above), which every stretch goes to.
void engine_block_mix(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain);

// Run by engine_init before any real-time use: builds what the mixer needs
// once (the desktop's decoded table; nothing for the direct mixer).
void engine_block_prepare(void);

// The stretch mixers a build can have.
enum EngineBlockMixer : int32_t {
  ENGINE_MIX_DIRECT = 0,  // engine_mix_grains: 8-bit grains read directly
  ENGINE_MIX_LANES4 = 1,  // decoded floats, four-lane vectors (SSE2 on x86-64)
  ENGINE_MIX_LANES8 = 2,  // decoded floats, eight-lane AVX2 vectors
};

// Whether this build and processor can run `mixer` (0 or 1).
int engine_block_mixer_available(int mixer);

// Chooses the mixer for every engine_generate_block call that starts
// afterwards; returns 1 when `mixer` is now in use, 0 (and the choice
// unchanged) when it is not available. The choice made at start-up is the
// fastest available. For tests and benchmarks, which run each; the output is
// the same.
int engine_block_use_mixer(int mixer);

// Stretches mixed by `mixer` since the program started, modulo 2^32. Tests
// and benchmarks read it to see that the fast path ran, and with which
// mixer: its output is the same as the per-sample form's, so nothing else
// shows it. The desktop counts atomically; the microcontroller build, which
// renders on one thread, counts plainly.
uint32_t engine_block_stretches(int mixer);

// The firing clock over a stretch at constant speed: advances *phase by up to
// `limit` additions of `inc` that stay below `threshold` and returns how many;
// *phase ends as that many single additions leave it, found with about one
// integer division per binade instead of one addition per sample.
int engine_clock_run(float* phase, float inc, float threshold, int limit);

// Desktop mixer only: 1 when every grain of the banks fits the decoded table,
// so the vector kernels can run; with 0 the block form still gives the same
// samples through the direct mixer.
int engine_block_decoded_complete(void);
