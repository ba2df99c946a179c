// SPDX-License-Identifier: MIT
// soft_float_inline: the common paths of soft_float.h's operations as
// inline functions, for the few loops that do nearly nothing but float
// arithmetic (the microcontroller's stretch mixer) and gain from having
// them in line: no call, and an operand that stays the same over the loop
// is unpacked once. The same results as soft_float.h, bit for bit; the
// rarer paths (zero, subnormal, infinite or NaN operands, results outside
// the normal range, cancellation) stay out of line in soft_float.cpp.
//
// How it works: each operation finds the exact result's leading 24 bits and
// what lies below them, then rounds once. A working mantissa m holds the
// result with its leading one at bit 30, so that the value is
// m * 2^(e - 157) for a biased exponent e: bits 30..7 are the 24 bits kept,
// bit 6 is the rounding bit, and bits 5..0 are non-zero exactly when
// anything below the rounding bit is (the sticky bits). round_pack turns
// (sign, e, m) into the result, shifting into a subnormal or saturating to
// infinity where e asks for it.
#pragma once

#include <stdint.h>

// The out-of-line paths (soft_float.cpp).
extern "C" {
uint32_t soft_float_round_pack_edge(uint32_t sign, int32_t e, uint32_t m);
uint32_t soft_float_cancelled(uint32_t sign, int32_t e, uint32_t m);
uint32_t soft_float_add_special(uint32_t a, uint32_t b);
uint32_t soft_float_mul_special(uint32_t a, uint32_t b);
uint32_t soft_float_div_special(uint32_t a, uint32_t b);
}

namespace soft_float_inline {

constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t MAGNITUDE = 0x7FFFFFFFu;
constexpr uint32_t INFINITE = 0x7F800000u;
constexpr uint32_t QUIET_NAN = 0x7FC00000u;
constexpr uint32_t HIDDEN = 0x00800000u;
constexpr uint32_t FRACTION = 0x007FFFFFu;

// m with its low 7 bits rounded off, to nearest, ties to even: adding
// 0x3F and the lowest kept bit carries out of the 7 bits exactly when they
// are above half, or at half with the kept bits odd.
__attribute__((always_inline)) inline uint32_t rounded(uint32_t m) { return (m + 0x3Fu + ((m >> 7) & 1u)) >> 7; }

// m * 2^(e - 157), m in [2^30, 2^31), rounded into a float of sign `sign`.
// A carry of the rounding into the exponent field is what rounding up to
// the next binade (or from the largest subnormal to the smallest normal, or
// from the largest finite value to infinity) means. The normal range here,
// the rest out of line, so that each operation's common case is a leaf.
__attribute__((always_inline)) inline uint32_t round_pack(uint32_t sign, int32_t e, uint32_t m) {
  if (static_cast<uint32_t>(e - 1) < 254u) return (sign | ((static_cast<uint32_t>(e) - 1u) << 23)) + rounded(m);
  return soft_float_round_pack_edge(sign, e, m);
}

// a + b for |a| >= |b|, a normal of biased exponent ea, b's mantissa mb
// at bits 30..7 (its leading one at bit 30, or lower for a subnormal, with
// eb 1).
__attribute__((always_inline)) inline uint32_t add_aligned(uint32_t a, uint32_t b, int32_t ea, int32_t eb, uint32_t mb) {
  uint32_t m = ((a << 8) | SIGN) >> 1;
  const uint32_t d = static_cast<uint32_t>(ea - eb);
  if (d != 0) {
    // The bits shifted out fold into bit 0. m's bits 6..0 are zero, so the
    // sum or difference lies strictly between the same two even integers
    // as the exact one, and rounds the same way.
    if (d >= 32) {
      mb = 1;
    } else {
      mb = (mb >> d) | ((mb << (32 - d)) != 0 ? 1u : 0u);
    }
  }
  int32_t e = ea;
  if (((a ^ b) & SIGN) == 0) {
    m += mb;  // below 2^32
    if (m >= 0x80000000u) {
      m = (m >> 1) | (m & 1u);
      ++e;
    }
  } else {
    m -= mb;
    if (m < 0x40000000u) {
      if (m < 0x20000000u) return soft_float_cancelled(a & SIGN, e, m);
      m <<= 1;
      --e;
    }
  }
  return round_pack(a & SIGN, e, m);
}

// The high word of a * b, with whether the low word is non-zero: by a
// 32x32->64 multiplication, or on Thumb-1 (no such instruction; the C
// library's 64-bit multiplication is a call) from four 16x16 products.
__attribute__((always_inline)) inline uint32_t product_by_halves(uint32_t a, uint32_t b, uint32_t* low_nonzero) {
  const uint32_t al = a & 0xFFFFu, ah = a >> 16, bl = b & 0xFFFFu, bh = b >> 16;
  const uint32_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const uint32_t mid = lh + hl;
  const uint32_t mid_carry = mid < lh ? 0x10000u : 0u;
  const uint32_t low = ll + (mid << 16);
  const uint32_t low_carry = low < ll ? 1u : 0u;
  *low_nonzero = low != 0 ? 1u : 0u;
  return hh + (mid >> 16) + mid_carry + low_carry;
}

__attribute__((always_inline)) inline uint32_t product_high(uint32_t a, uint32_t b, uint32_t* low_nonzero) {
#if defined(__ARM_ARCH_ISA_THUMB) && __ARM_ARCH_ISA_THUMB == 1
  return product_by_halves(a, b, low_nonzero);
#else
  const uint64_t p = static_cast<uint64_t>(a) * b;
  *low_nonzero = static_cast<uint32_t>(p) != 0 ? 1u : 0u;
  return static_cast<uint32_t>(p >> 32);
#endif
}

// The product of mantissas at bits 31..8 (leading ones at bit 31), with
// e_sum the sum of the biased exponents.
__attribute__((always_inline)) inline uint32_t mul_mantissas(uint32_t sign, int32_t e_sum, uint32_t ma, uint32_t mb) {
  // The product is in [2^62, 2^64).
  uint32_t sticky;
  uint32_t m = product_high(ma, mb, &sticky);
  int32_t e = e_sum - 127;
  if (m >= 0x80000000u) {
    m = (m >> 1) | (m & 1u);
    ++e;
  }
  return round_pack(sign, e, m | sticky);
}

// 1 followed by the next 25 bits of the quotient whose remainder after its
// first bit is *r (below d < 2^24), leaving the last remainder in *r: eight
// bits at a time (r << 8 stays below 2^32) and a last one. Even on Thumb-1,
// without a division instruction, the C library's division is faster than
// one bit at a time.
__attribute__((always_inline)) inline uint32_t quotient_bits(uint32_t* r_io, uint32_t d) {
  uint32_t r = *r_io;
  uint32_t q = 1;
  for (int k = 0; k < 3; ++k) {
    const uint32_t t = r << 8;
    const uint32_t digit = t / d;
    r = t - digit * d;
    q = (q << 8) | digit;
  }
  r <<= 1;
  q <<= 1;
  if (r >= d) {
    r -= d;
    q |= 1u;
  }
  *r_io = r;
  return q;
}

// The quotient of 24-bit mantissas (leading ones at bit 23), with e_diff the
// difference of the biased exponents.
__attribute__((always_inline)) inline uint32_t div_mantissas(uint32_t sign, int32_t e_diff, uint32_t ma, uint32_t mb) {
  int32_t e = e_diff + 127;
  if (ma < mb) {
    ma <<= 1;
    --e;
  }
  // ma / mb in [1, 2): its first bit is 1.
  uint32_t r = ma - mb;
  const uint32_t q = quotient_bits(&r, mb);
  // q in [2^25, 2^26): to bit 30, the remainder as the sticky bit.
  return round_pack(sign, e, (q << 5) | (r != 0 ? 1u : 0u));
}

__attribute__((always_inline)) inline bool both_normal(uint32_t a, uint32_t b) {
  return ((a >> 23) & 0xFFu) - 1u < 254u && ((b >> 23) & 0xFFu) - 1u < 254u;
}

__attribute__((always_inline)) inline uint32_t add(uint32_t a, uint32_t b) {
  if ((a & MAGNITUDE) < (b & MAGNITUDE)) {
    const uint32_t t = a;
    a = b;
    b = t;
  }
  // Now |a| >= |b|.
  if (!both_normal(a, b)) return soft_float_add_special(a, b);
  return add_aligned(a, b, static_cast<int32_t>((a >> 23) & 0xFFu), static_cast<int32_t>((b >> 23) & 0xFFu),
                     ((b << 8) | SIGN) >> 1);
}

__attribute__((always_inline)) inline uint32_t mul(uint32_t a, uint32_t b) {
  if (!both_normal(a, b)) return soft_float_mul_special(a, b);
  return mul_mantissas((a ^ b) & SIGN, static_cast<int32_t>(((a >> 23) & 0xFFu) + ((b >> 23) & 0xFFu)),
                       (a << 8) | SIGN, (b << 8) | SIGN);
}

__attribute__((always_inline)) inline uint32_t div(uint32_t a, uint32_t b) {
  if (!both_normal(a, b)) return soft_float_div_special(a, b);
  return div_mantissas((a ^ b) & SIGN,
                       static_cast<int32_t>((a >> 23) & 0xFFu) - static_cast<int32_t>((b >> 23) & 0xFFu),
                       (a & FRACTION) | HIDDEN, (b & FRACTION) | HIDDEN);
}

}  // namespace soft_float_inline
