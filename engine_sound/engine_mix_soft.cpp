// SPDX-License-Identifier: MIT
// The direct stretch mixer (engine_mix_grains) in integer arithmetic, for
// processors without a floating-point unit: the same operations in the same
// order through soft_float_inline.h, so the same bits, with nothing called
// in the common case. The firmware for such processors mixes with it; the
// host tests hold it against engine_mix_grains.
//
// Two shortcuts, both exact: a voice whose gain is a normal float (in
// practice always) adds nothing for a zero sample (sum + +-0 is the sum, and +0 + +-0 is +0; the
// sums start at +0 and never become -0), and a sum that is still +0 becomes
// the product itself (never zero: a non-zero sample of at least 1/127 times
// a normal gain is at least a subnormal).
#include "engine_block.h"
#include "engine_builtins.h"
#include "engine_profile.h"
#include "soft_float_inline.h"

namespace {

using soft_float_inline::add;
using soft_float_inline::div;
using soft_float_inline::mul;

inline uint32_t bits(float x) { return es_bit_cast<uint32_t>(x); }
inline float value(uint32_t b) { return es_bit_cast<float>(b); }

struct DecodeBits {
  uint32_t value[256];
};

// The bits of each stored byte's sample, as engine_sound.cpp's table has it.
constexpr DecodeBits make_decode_bits() {
  DecodeBits table{};
  for (int b = 0; b < 256; ++b) {
    table.value[b] = es_bit_cast<uint32_t>(
        static_cast<float>(static_cast<int8_t>(static_cast<uint8_t>(b ^ GRAIN_KEY))) / 127.0f);
  }
  return table;
}
constexpr DecodeBits decode_bits = make_decode_bits();

// The same samples taken apart for the product: the mantissa with its
// leading one at bit 31 (0 for the zero sample), and the sign and exponent
// field.
struct DecodeParts {
  uint32_t mantissa[256];
  uint32_t head[256];
};
constexpr DecodeParts make_decode_parts() {
  DecodeParts parts{};
  for (int b = 0; b < 256; ++b) {
    const uint32_t d = decode_bits.value[b];
    parts.mantissa[b] = d == 0 ? 0u : ((d << 8) | 0x80000000u);
    parts.head[b] = d & 0xFF800000u;
  }
  return parts;
}
constexpr DecodeParts decode_parts = make_decode_parts();

// Mixes one voice whose gain g has a biased exponent in 8..253: every
// non-zero sample is 1/127..128/127 (exponents 120..127), so each product
// is a normal float, and its rounding is all there is to it.
void mix_normal_products(float* out, const uint8_t* data, int n, uint32_t g) {
  const uint32_t mg = (g << 8) | 0x80000000u;
  const uint32_t sign = g & 0x80000000u;
  // The product's exponent field is e_d + e_g - 127 (+1 when the mantissas'
  // product reaches 2), less the one the leading mantissa bit adds.
  const uint32_t exponent = static_cast<uint32_t>(static_cast<int32_t>((g >> 23) & 0xFFu) - 128) << 23;
  for (int j = 0; j < n; ++j) {
    const uint32_t md = decode_parts.mantissa[data[j]];
    if (md == 0) continue;
    uint32_t sticky;
    uint32_t m = soft_float_inline::product_high(md, mg, &sticky);
    const uint32_t top = m >> 31;
    m = (m >> top) | (m & top) | sticky;
    const uint32_t p = ((decode_parts.head[data[j]] ^ sign) + exponent + (top << 23)) + soft_float_inline::rounded(m);
    const uint32_t sum = bits(out[j]);
    out[j] = value(sum == 0 ? p : add(sum, p));
  }
}

constexpr uint32_t KNEE = es_bit_cast<uint32_t>(ENGINE_SATURATION_KNEE);
constexpr uint32_t ONE = 0x3F800000u;
constexpr uint32_t MAGNITUDE = 0x7FFFFFFFu;

}  // namespace

void engine_mix_grains_soft(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain) {
  for (int j = 0; j < length; ++j) out[j] = 0.0f;
  for (int k = 0; k < count; ++k) {
    const uint8_t* data = spans[k].data + spans[k].position;
    const uint32_t g = bits(spans[k].gain);
    const int n = spans[k].count;
    if (((g >> 23) & 0xFFu) - 8u <= 253u - 8u) {
      mix_normal_products(out, data, n, g);
    } else {
      for (int j = 0; j < n; ++j) out[j] = value(add(bits(out[j]), mul(decode_bits.value[data[j]], g)));
    }
  }
  if (gain != nullptr) {
    for (int j = 0; j < length; ++j) out[j] = value(mul(bits(out[j]), bits(gain[j])));
  }
  // The soft saturation, y / (|y| * 0.35 + 1).
  for (int j = 0; j < length; ++j) {
    const uint32_t y = bits(out[j]);
    out[j] = value(div(y, add(mul(y & MAGNITUDE, KNEE), ONE)));
  }
}

void engine_output_s16_soft(int16_t* out, const float* samples, int count, float gain) {
  constexpr uint32_t OUTPUT_KNEE = es_bit_cast<uint32_t>(ENGINE_OUTPUT_KNEE);
  constexpr uint32_t FULL_SCALE = es_bit_cast<uint32_t>(32767.0f);
  constexpr uint32_t EXPONENT = 0x7F800000u;
  const uint32_t g = bits(gain);
  for (int k = 0; k < count; ++k) {
    const uint32_t x = mul(bits(samples[k]), g);
    if ((x & EXPONENT) == EXPONENT) {  // not finite
      out[k] = 0;
      continue;
    }
    const uint32_t y = div(x, add(mul(x & MAGNITUDE, OUTPUT_KNEE), ONE));
    // y is finite; as sign and magnitude, y < -1 and y > 1 are comparisons
    // of the magnitude with 1's.
    const uint32_t magnitude = y & MAGNITUDE;
    if (magnitude > ONE) {
      out[k] = (y & ~MAGNITUDE) != 0 ? -32767 : 32767;
      continue;
    }
    // |y| <= 1, so |y * 32767| <= 32767: truncated toward zero, as the
    // conversion to int16_t does.
    const uint32_t z = mul(magnitude, FULL_SCALE);
    const int32_t e = static_cast<int32_t>(z >> 23);
    const int32_t whole = e < 127 ? 0 : static_cast<int32_t>(((z & 0x007FFFFFu) | 0x00800000u) >> (150 - e));
    out[k] = static_cast<int16_t>((y & ~MAGNITUDE) != 0 ? -whole : whole);
  }
}
