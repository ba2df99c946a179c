// SPDX-License-Identifier: MIT
// The soft-float operations (soft_float.h): the common paths inline in
// soft_float_inline.h, which also says how they work; here the rare ones,
// comparison and conversion, and the C library's names.
#include "soft_float.h"

#include "soft_float_inline.h"

using namespace soft_float_inline;

namespace {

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

}  // namespace

extern "C" {

uint32_t soft_float_round_pack_edge(uint32_t sign, int32_t e, uint32_t m) {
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

// A difference that lost more than one leading bit, which only exponents
// 0 or 1 apart (where nothing was shifted out) can give: exact.
uint32_t soft_float_cancelled(uint32_t sign, int32_t e, uint32_t m) {
  if (m == 0) return 0;  // x - x is +0
  const int32_t shift = __builtin_clz(m) - 1;
  return round_pack(sign, e - shift, m << shift);
}

// Operations with a zero, subnormal, infinite or NaN operand.

uint32_t soft_float_add_special(uint32_t a, uint32_t b) {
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

uint32_t soft_float_mul_special(uint32_t a, uint32_t b) {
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

uint32_t soft_float_div_special(uint32_t a, uint32_t b) {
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

uint32_t soft_float_add(uint32_t a, uint32_t b) { return add(a, b); }
uint32_t soft_float_sub(uint32_t a, uint32_t b) { return add(a, b ^ SIGN); }
uint32_t soft_float_mul(uint32_t a, uint32_t b) { return mul(a, b); }
uint32_t soft_float_div(uint32_t a, uint32_t b) { return div(a, b); }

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
