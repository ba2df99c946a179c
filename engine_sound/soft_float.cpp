// SPDX-License-Identifier: MIT
// The soft-float operations (soft_float.h).
//
// How it works: each operation finds the exact result's leading 24 bits and
// what lies below them, then rounds once. A working mantissa m holds the
// result with its leading one at bit 30, so that the value is
// m * 2^(e - 157) for a biased exponent e: bits 30..7 are the 24 bits kept,
// bit 6 is the rounding bit, and bits 5..0 are non-zero exactly when
// anything below the rounding bit is (the sticky bits). round_pack turns
// (sign, e, m) into the result, shifting into a subnormal or saturating to
// infinity where e asks for it.
#include "soft_float.h"

namespace {

constexpr uint32_t SIGN = 0x80000000u;
constexpr uint32_t MAGNITUDE = 0x7FFFFFFFu;
constexpr uint32_t INFINITE = 0x7F800000u;
constexpr uint32_t QUIET_NAN = 0x7FC00000u;
constexpr uint32_t HIDDEN = 0x00800000u;
constexpr uint32_t FRACTION = 0x007FFFFFu;

// m with its low 7 bits rounded off, to nearest, ties to even: adding
// 0x3F and the lowest kept bit carries out of the 7 bits exactly when they
// are above half, or at half with the kept bits odd.
inline uint32_t rounded(uint32_t m) { return (m + 0x3Fu + ((m >> 7) & 1u)) >> 7; }

// m * 2^(e - 157), m in [2^30, 2^31), rounded into a float of sign `sign`.
// A carry of the rounding into the exponent field is what rounding up to
// the next binade (or from the largest subnormal to the smallest normal, or
// from the largest finite value to infinity) means.
__attribute__((noinline)) uint32_t round_pack_edge(uint32_t sign, int32_t e, uint32_t m) {
  if (e > 0) return sign | INFINITE;
  // Subnormal: as if e were 1, with the lost bits folded into bit 0.
  const uint32_t shift = static_cast<uint32_t>(1 - e);
  if (shift >= 32) {
    m = 1;  // m is not zero: far below half the smallest subnormal
  } else {
    m = (m >> shift) | ((m << (32 - shift)) != 0 ? 1u : 0u);
  }
  return sign + rounded(m);
}

// The normal range inline, the rest out of line, so that the common case
// of each operation is a leaf function.
inline uint32_t round_pack(uint32_t sign, int32_t e, uint32_t m) {
  if (static_cast<uint32_t>(e - 1) < 254u) return (sign | ((static_cast<uint32_t>(e) - 1u) << 23)) + rounded(m);
  return round_pack_edge(sign, e, m);
}

// A finite non-zero magnitude as a 24-bit mantissa with its leading one at
// bit 23 and the biased exponent that goes with it (below 1 for subnormals).
inline uint32_t unpack(uint32_t magnitude, int32_t* e) {
  const int32_t field = static_cast<int32_t>(magnitude >> 23);
  if (field != 0) {
    *e = field;
    return (magnitude & FRACTION) | HIDDEN;
  }
  const int32_t shift = __builtin_clz(magnitude) - 8;
  *e = 1 - shift;
  return magnitude << shift;
}

// Sign-magnitude to an integer of the same order (-0 and +0 both 0).
inline int32_t ordered(uint32_t a) {
  return (a & SIGN) != 0 ? -static_cast<int32_t>(a & MAGNITUDE) : static_cast<int32_t>(a);
}

uint32_t from_magnitude(uint32_t sign, uint32_t u) {
  if (u == 0) return 0;
  const int32_t lead = 31 - __builtin_clz(u);  // the leading one's bit
  uint32_t m;
  if (lead <= 30) {
    m = u << (30 - lead);
  } else {
    m = (u >> 1) | (u & 1u);
  }
  return round_pack(sign, 127 + lead, m);
}

// A difference that lost more than one leading bit, which only exponents
// 0 or 1 apart (where nothing was shifted out) can give: exact.
__attribute__((noinline)) uint32_t cancelled(uint32_t sign, int32_t e, uint32_t m) {
  if (m == 0) return 0;  // x - x is +0
  const int32_t shift = __builtin_clz(m) - 1;
  return round_pack(sign, e - shift, m << shift);
}

// a + b for |a| >= |b|, a normal of biased exponent ea, b's mantissa mb
// at bits 30..7 (its leading one at bit 30, or lower for a subnormal, with
// eb 1).
inline uint32_t add_aligned(uint32_t a, uint32_t b, int32_t ea, int32_t eb, uint32_t mb) {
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
      if (m < 0x20000000u) return cancelled(a & SIGN, e, m);
      m <<= 1;
      --e;
    }
  }
  return round_pack(a & SIGN, e, m);
}

// The product of mantissas at bits 31..8 (leading ones at bit 31), with
// e_sum the sum of the biased exponents.
inline uint32_t mul_mantissas(uint32_t sign, int32_t e_sum, uint32_t ma, uint32_t mb) {
  // The product is in [2^62, 2^64).
  const uint64_t p = static_cast<uint64_t>(ma) * mb;
  uint32_t m = static_cast<uint32_t>(p >> 32);
  const uint32_t sticky = static_cast<uint32_t>(p) != 0 ? 1u : 0u;
  int32_t e = e_sum - 127;
  if (m >= 0x80000000u) {
    m = (m >> 1) | (m & 1u);
    ++e;
  }
  return round_pack(sign, e, m | sticky);
}

// The quotient of 24-bit mantissas (leading ones at bit 23), with e_diff the
// difference of the biased exponents.
inline uint32_t div_mantissas(uint32_t sign, int32_t e_diff, uint32_t ma, uint32_t mb) {
  int32_t e = e_diff + 127;
  if (ma < mb) {
    ma <<= 1;
    --e;
  }
  // ma / mb in [1, 2): its first bit is 1; then 25 more, eight at a time
  // (the remainder stays below mb < 2^24, so r << 8 fits) and a last one.
  uint32_t r = ma - mb;
  uint32_t q = 1;
  for (int k = 0; k < 3; ++k) {
    const uint32_t t = r << 8;
    const uint32_t digit = t / mb;
    r = t - digit * mb;
    q = (q << 8) | digit;
  }
  r <<= 1;
  q <<= 1;
  if (r >= mb) {
    r -= mb;
    q |= 1u;
  }
  // q in [2^25, 2^26): to bit 30, the remainder as the sticky bit.
  return round_pack(sign, e, (q << 5) | (r != 0 ? 1u : 0u));
}

// Operations with a zero, subnormal, infinite or NaN operand.

__attribute__((noinline)) uint32_t add_special(uint32_t a, uint32_t b) {
  // |a| >= |b|, and one of them is not normal.
  const uint32_t abs_a = a & MAGNITUDE;
  const uint32_t abs_b = b & MAGNITUDE;
  const bool subtract = ((a ^ b) & SIGN) != 0;
  if (abs_a >= INFINITE) {
    if (abs_a != INFINITE) return QUIET_NAN;
    return (abs_b == INFINITE && subtract) ? QUIET_NAN : a;
  }
  if (abs_b == 0) return abs_a == 0 ? (a & b) : a;  // -0 + -0 is -0, else +0
  if (abs_a < HIDDEN) {
    // Two subnormals: exact in integers; a sum may carry into the exponent
    // field, which is right.
    if (!subtract) return (a & SIGN) | (abs_a + abs_b);
    const uint32_t d = abs_a - abs_b;
    return d == 0 ? 0u : ((a & SIGN) | d);
  }
  return add_aligned(a, b, static_cast<int32_t>(abs_a >> 23), 1, abs_b << 7);
}

__attribute__((noinline)) uint32_t mul_special(uint32_t a, uint32_t b) {
  const uint32_t sign = (a ^ b) & SIGN;
  const uint32_t abs_a = a & MAGNITUDE;
  const uint32_t abs_b = b & MAGNITUDE;
  if (abs_a > INFINITE || abs_b > INFINITE) return QUIET_NAN;
  if (abs_a == INFINITE || abs_b == INFINITE) return (abs_a == 0 || abs_b == 0) ? QUIET_NAN : (sign | INFINITE);
  if (abs_a == 0 || abs_b == 0) return sign;
  int32_t ea, eb;
  const uint32_t ma = unpack(abs_a, &ea);
  const uint32_t mb = unpack(abs_b, &eb);
  return mul_mantissas(sign, ea + eb, ma << 8, mb << 8);
}

__attribute__((noinline)) uint32_t div_special(uint32_t a, uint32_t b) {
  const uint32_t sign = (a ^ b) & SIGN;
  const uint32_t abs_a = a & MAGNITUDE;
  const uint32_t abs_b = b & MAGNITUDE;
  if (abs_a > INFINITE || abs_b > INFINITE) return QUIET_NAN;
  if (abs_a == INFINITE) return abs_b == INFINITE ? QUIET_NAN : (sign | INFINITE);
  if (abs_b == INFINITE) return sign;
  if (abs_b == 0) return abs_a == 0 ? QUIET_NAN : (sign | INFINITE);
  if (abs_a == 0) return sign;
  int32_t ea, eb;
  const uint32_t ma = unpack(abs_a, &ea);
  const uint32_t mb = unpack(abs_b, &eb);
  return div_mantissas(sign, ea - eb, ma, mb);
}

inline bool both_normal(uint32_t a, uint32_t b) {
  return ((a >> 23) & 0xFFu) - 1u < 254u && ((b >> 23) & 0xFFu) - 1u < 254u;
}

}  // namespace

extern "C" {

uint32_t soft_float_add(uint32_t a, uint32_t b) {
  if ((a & MAGNITUDE) < (b & MAGNITUDE)) {
    const uint32_t t = a;
    a = b;
    b = t;
  }
  // Now |a| >= |b|.
  if (!both_normal(a, b)) return add_special(a, b);
  return add_aligned(a, b, static_cast<int32_t>((a >> 23) & 0xFFu), static_cast<int32_t>((b >> 23) & 0xFFu),
                     ((b << 8) | SIGN) >> 1);
}

uint32_t soft_float_sub(uint32_t a, uint32_t b) { return soft_float_add(a, b ^ SIGN); }

uint32_t soft_float_mul(uint32_t a, uint32_t b) {
  if (!both_normal(a, b)) return mul_special(a, b);
  return mul_mantissas((a ^ b) & SIGN, static_cast<int32_t>(((a >> 23) & 0xFFu) + ((b >> 23) & 0xFFu)),
                       (a << 8) | SIGN, (b << 8) | SIGN);
}

uint32_t soft_float_div(uint32_t a, uint32_t b) {
  if (!both_normal(a, b)) return div_special(a, b);
  return div_mantissas((a ^ b) & SIGN, static_cast<int32_t>((a >> 23) & 0xFFu) - static_cast<int32_t>((b >> 23) & 0xFFu),
                       (a & FRACTION) | HIDDEN, (b & FRACTION) | HIDDEN);
}

int32_t soft_float_compare(uint32_t a, uint32_t b, int32_t unordered) {
  if ((a & MAGNITUDE) > INFINITE || (b & MAGNITUDE) > INFINITE) return unordered;
  const int32_t x = ordered(a);
  const int32_t y = ordered(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int32_t soft_float_unordered(uint32_t a, uint32_t b) {
  return ((a & MAGNITUDE) > INFINITE || (b & MAGNITUDE) > INFINITE) ? 1 : 0;
}

int32_t soft_float_to_i32(uint32_t a) {
  const int32_t e = static_cast<int32_t>((a >> 23) & 0xFFu);
  if (e < 127) return 0;
  if (e >= 127 + 31) {
    // -2^31 itself is in range; everything else here saturates.
    if (a == 0xCF000000u) return INT32_MIN;
    return (a & SIGN) != 0 ? INT32_MIN : INT32_MAX;
  }
  const uint32_t m = (a & FRACTION) | HIDDEN;
  const uint32_t u = e >= 127 + 23 ? m << (e - 150) : m >> (150 - e);
  return (a & SIGN) != 0 ? -static_cast<int32_t>(u) : static_cast<int32_t>(u);
}

uint32_t soft_float_from_i32(int32_t i) {
  if (i < 0) return from_magnitude(SIGN, 0u - static_cast<uint32_t>(i));
  return from_magnitude(0, static_cast<uint32_t>(i));
}

uint32_t soft_float_from_u32(uint32_t u) { return from_magnitude(0, u); }

// The C library's names, for a build whose compiler calls them for float
// arithmetic: the soft-float ABI passes a float in an integer register, so
// these are the same functions.
#if defined(ES_SOFT_FLOAT_ROUTINES)
int32_t __gesf2(uint32_t a, uint32_t b) { return soft_float_compare(a, b, -2); }
int32_t __gtsf2(uint32_t a, uint32_t b) { return soft_float_compare(a, b, -2); }
int32_t __lesf2(uint32_t a, uint32_t b) { return soft_float_compare(a, b, 2); }
int32_t __ltsf2(uint32_t a, uint32_t b) { return soft_float_compare(a, b, 2); }
int32_t __eqsf2(uint32_t a, uint32_t b) { return soft_float_compare(a, b, 1) != 0 ? 1 : 0; }
int32_t __nesf2(uint32_t a, uint32_t b) { return soft_float_compare(a, b, 1) != 0 ? 1 : 0; }
uint32_t __addsf3(uint32_t a, uint32_t b) __attribute__((alias("soft_float_add")));
uint32_t __subsf3(uint32_t a, uint32_t b) __attribute__((alias("soft_float_sub")));
uint32_t __mulsf3(uint32_t a, uint32_t b) __attribute__((alias("soft_float_mul")));
uint32_t __divsf3(uint32_t a, uint32_t b) __attribute__((alias("soft_float_div")));
int32_t __unordsf2(uint32_t a, uint32_t b) __attribute__((alias("soft_float_unordered")));
int32_t __fixsfsi(uint32_t a) __attribute__((alias("soft_float_to_i32")));
uint32_t __floatsisf(int32_t i) __attribute__((alias("soft_float_from_i32")));
uint32_t __floatunsisf(uint32_t u) __attribute__((alias("soft_float_from_u32")));
#endif

}  // extern "C"
