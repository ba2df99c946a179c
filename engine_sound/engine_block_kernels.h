// SPDX-License-Identifier: MIT
// The desktop mixer's stretch kernels, written once with GCC's vector
// extensions and compiled per instruction set (engine_block_decoded.cpp for
// the baseline, engine_block_avx2.cpp with -mavx2). Vector arithmetic rounds each
// lane exactly as the scalar operation does; the build forbids contraction
// into fused multiply-adds, and -mavx2 alone does not enable them.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine_block.h"
#include "engine_profile.h"

// One voice's part in a stretch as the kernels read it: `count` decoded
// samples from `samples`, times `gain`. The decoded grains are followed by
// ENGINE_GRAIN_PAD zeros, so that a vector may run past a grain's end: a
// lane's sum starts at +0.0 and can never become -0.0, so adding a zero
// product (of a finite gain) leaves it unchanged.
struct EngineLaneSpan {
  const float* samples;
  float gain;
  int count;
};

// The mixer of a stretch, one per instruction set; the contract of
// engine_block.h, reading spans' samples and gain up to length rounded up to
// ENGINE_MIX_TILE.
struct EngineBlockKernels {
  void (*render)(float* out, int length, const EngineLaneSpan* spans, int count, const float* gain);
};

// Four lanes, on every processor: SSE2 on x86-64 (its baseline), whatever
// the compiler makes of four-float vectors elsewhere (NEON, RISC-V, s390x or
// plain scalar code); eight with AVX2.
extern const EngineBlockKernels engine_block_lanes4;
#if defined(ENGINE_SOUND_HAVE_AVX2)
extern const EngineBlockKernels engine_block_avx2;
#endif

namespace {

template <int W>
struct Lanes {
  typedef float F __attribute__((vector_size(W * 4)));
  typedef int32_t I __attribute__((vector_size(W * 4)));
  // The same vector at any float's address, for unaligned loads and stores.
  typedef float Unaligned __attribute__((vector_size(W * 4), aligned(4), may_alias));
};

template <int W>
inline typename Lanes<W>::F lanes_load(const float* p) {
  return *reinterpret_cast<const typename Lanes<W>::Unaligned*>(p);
}

template <int W>
inline void lanes_store(float* p, typename Lanes<W>::F v) {
  *reinterpret_cast<typename Lanes<W>::Unaligned*>(p) = v;
}

// x in every lane (x - 0 is x for every float, -0 and NaN included).
template <int W>
inline typename Lanes<W>::F lanes_broadcast(float x) {
  return x - typename Lanes<W>::F{};
}

// The soft saturation; |y| by clearing the sign bit, as fabs does.
template <int W>
inline typename Lanes<W>::F lanes_saturate(typename Lanes<W>::F y) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  const F magnitude = reinterpret_cast<F>(reinterpret_cast<I>(y) & 0x7FFFFFFF);
  return y / (magnitude * ENGINE_SATURATION_KNEE + 1.0f);
}

// The sums are built a tile of ENGINE_MIX_TILE samples at a time, held in
// registers while every voice in slot order adds its part; a voice whose part
// ends inside the tile adds its padding zeros (or, past the stretch, samples
// nobody reads) to the rest of it. Then each sum is scaled by its fade gain
// (when there is one), saturated and stored.
template <int W>
void stretch_render(float* out, int length, const EngineLaneSpan* spans, int count, const float* gain) {
  using F = typename Lanes<W>::F;
  constexpr int R = ENGINE_MIX_TILE / W;
  for (int j0 = 0; j0 < length; j0 += ENGINE_MIX_TILE) {
    F a[R];
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) a[r] = F{};
    for (int k = 0; k < count; ++k) {
      if (spans[k].count <= j0) continue;
      const float* s = spans[k].samples + j0;
      const F g = lanes_broadcast<W>(spans[k].gain);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) a[r] = a[r] + lanes_load<W>(s + r * W) * g;
    }
    if (gain != nullptr) {
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) a[r] = a[r] * lanes_load<W>(gain + j0 + r * W);
    }
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) a[r] = lanes_saturate<W>(a[r]);
    if (j0 + ENGINE_MIX_TILE <= length) {
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) lanes_store<W>(out + j0 + r * W, a[r]);
    } else {
      float tail[ENGINE_MIX_TILE];
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) lanes_store<W>(tail + r * W, a[r]);
      std::memcpy(out + j0, tail, sizeof(float) * static_cast<size_t>(length - j0));
    }
  }
}

}  // namespace
