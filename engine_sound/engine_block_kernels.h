// The stretch kernels of the block form, written once with GCC's vector
// extensions and compiled per instruction set (engine_sound.cpp for the
// baseline, engine_block_avx2.cpp with -mavx2). Vector arithmetic rounds each
// lane exactly as the scalar operation does; the build forbids contraction
// into fused multiply-adds, and -mavx2 alone does not enable them.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine_block.h"

namespace {

template <int W>
struct Lanes {
  typedef float F __attribute__((vector_size(W * 4)));
  typedef int32_t I __attribute__((vector_size(W * 4)));
};

template <int W>
inline typename Lanes<W>::F lanes_load(const float* p) {
  typename Lanes<W>::F v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <int W>
inline void lanes_store(float* p, typename Lanes<W>::F v) {
  std::memcpy(p, &v, sizeof v);
}

// The sums are built a tile of ENGINE_MIX_TILE samples at a time, held in
// registers while every voice in slot order adds its part; a voice whose part
// ends inside the tile adds its padding zeros (or, past the stretch, samples
// nobody reads) to the rest of it.
template <int W>
inline typename Lanes<W>::F lanes_broadcast(float x) {
  typename Lanes<W>::F v;
  for (int i = 0; i < W; ++i) v[i] = x;
  return v;
}

template <int W>
void stretch_mix(float* acc, int length, const EngineVoiceSpan* spans, int count) {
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
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) lanes_store<W>(acc + j0 + r * W, a[r]);
  }
}

// The soft saturation; |y| by clearing the sign bit, as fabs does.
template <int W>
inline typename Lanes<W>::F lanes_saturate(typename Lanes<W>::F y) {
  using F = typename Lanes<W>::F;
  using I = typename Lanes<W>::I;
  const F magnitude = reinterpret_cast<F>(reinterpret_cast<I>(y) & 0x7FFFFFFF);
  return y / (magnitude * 0.35f + 1.0f);
}

template <int W>
void stretch_finish(float* acc, const float* gain, int length) {
  if (gain == nullptr) {
    for (int j = 0; j < length; j += W) lanes_store<W>(acc + j, lanes_saturate<W>(lanes_load<W>(acc + j)));
  } else {
    for (int j = 0; j < length; j += W) {
      lanes_store<W>(acc + j, lanes_saturate<W>(lanes_load<W>(acc + j) * lanes_load<W>(gain + j)));
    }
  }
}

}  // namespace
