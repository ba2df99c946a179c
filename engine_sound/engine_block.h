// SPDX-License-Identifier: MIT
// engine_block: the pieces of the block form (engine_generate_block) that the
// module shares between its translation units, its tests and its benchmark.
// Programs use engine_sound.h only.
//
// The block form mixes a stretch of samples between two firing events voice
// by voice: acc[j] = acc[j] + grain[p0 + j] * gain, so each vector lane (one
// sample) still adds its voices in slot order, exactly as the per-sample form
// does. The grains are read from a table of floats decoded once, each grain
// followed by zeros so that a vector may run past its end: a lane's sum
// starts at +0.0 and can never become -0.0, so adding a zero product leaves
// it unchanged.
#pragma once

#include <cstdint>

// Samples mixed as one tile, whose sums stay in registers (8 vectors of 4 or
// 4 of 8).
constexpr int ENGINE_MIX_TILE = 32;

// Zero floats after each decoded grain: room for a tile to start at the
// grain's last sample.
constexpr int ENGINE_GRAIN_PAD = ENGINE_MIX_TILE;

// The longest stretch mixed at once; the mixing buffers hold this many
// samples and a vector's worth more.
constexpr int ENGINE_STRETCH_MAX = 512;

// One voice's part in a stretch: `count` samples from `samples`, times `gain`,
// added to the first `count` sums.
struct EngineVoiceSpan {
  const float* samples;
  float gain;
  int count;
};

// The mixer of a stretch, one per instruction set: for j in 0..length,
//   acc = 0, then for each span in order acc = acc + s[j] * g (spans whose
//   count is at most j add zeros), y = acc * gain[j] (or acc when gain is
//   null), out[j] = y / (|y| * 0.35 + 1).
// Reads spans' samples and gain up to length rounded up to ENGINE_MIX_TILE;
// writes out[0..length) only.
struct EngineBlockKernels {
  void (*render)(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain);
};

// Four lanes, on every processor: SSE2 on x86-64 (its baseline), whatever
// the compiler makes of four-float vectors elsewhere (NEON, RISC-V, s390x or
// plain scalar code).
extern const EngineBlockKernels engine_block_lanes4;
#if defined(ENGINE_SOUND_HAVE_AVX2)
extern const EngineBlockKernels engine_block_avx2;
#endif

// The firing clock over a stretch at constant speed: advances *phase by up to
// `limit` additions of `inc` that stay below `threshold` and returns how many;
// *phase ends as that many single additions leave it, found with about one
// integer division per binade instead of one addition per sample.
int engine_clock_run(float* phase, float inc, float threshold, int limit);

// Whether this build and processor can run the AVX2 kernels.
int engine_block_avx2_available(void);

// Chooses the kernels for every engine_generate_block call that starts
// afterwards: AVX2 when `on` is non-zero and available, the four-lane ones
// otherwise. The choice made at start-up is AVX2 where available. Returns 1
// when AVX2 is now in use. For tests and benchmarks, which run both; the
// output is the same.
int engine_block_use_avx2(int on);

// Stretches the fast path has mixed with the AVX2 kernels (`avx2` non-zero)
// or the four-lane ones since the program started, modulo 2^32. Tests and
// benchmarks read it to see that the fast path ran, and with which kernels:
// its output is the same as the per-sample form's, so nothing else shows it.
uint32_t engine_block_stretches(int avx2);

// 1 when every grain of the banks fits the decoded table, so the block form
// can take its fast path; with 0 it still gives the same samples, one call of
// engine_generate_sample at a time.
int engine_block_decoded_complete(void);
