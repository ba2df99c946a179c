// SPDX-License-Identifier: MIT
// The soft-float operations against the host's floating-point unit, which
// rounds to nearest, ties to even, with subnormals: every pair of a table
// of edge values, then millions of random operands drawn where each
// operation's paths part (cancellation, far-apart exponents, results at the
// subnormal and overflow edges, ties). NaN results must be the quiet NaN.
// The firmware's test runner checks them against the C library's routines
// on the device.
#include "soft_float.h"
#include "soft_float_inline.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

uint32_t bits(float x) { return std::bit_cast<uint32_t>(x); }
float value(uint32_t b) { return std::bit_cast<float>(b); }

// Volatile operands keep the compiler from folding the host's operations.
uint32_t host_add(uint32_t a, uint32_t b) {
  volatile float x = value(a), y = value(b);
  return bits(x + y);
}
uint32_t host_sub(uint32_t a, uint32_t b) {
  volatile float x = value(a), y = value(b);
  return bits(x - y);
}
uint32_t host_mul(uint32_t a, uint32_t b) {
  volatile float x = value(a), y = value(b);
  return bits(x * y);
}
uint32_t host_div(uint32_t a, uint32_t b) {
  volatile float x = value(a), y = value(b);
  return bits(x / y);
}

bool is_nan(uint32_t b) { return (b & 0x7FFFFFFFu) > 0x7F800000u; }

struct Operation {
  const char* name;
  uint32_t (*soft)(uint32_t, uint32_t);
  uint32_t (*host)(uint32_t, uint32_t);
};

const Operation OPERATIONS[] = {
    {"add", soft_float_add, host_add},
    {"sub", soft_float_sub, host_sub},
    {"mul", soft_float_mul, host_mul},
    {"div", soft_float_div, host_div},
};

// Counts disagreements and reports the first few.
struct Checker {
  const Operation& op;
  int failures = 0;
  long checked = 0;
  void check(uint32_t a, uint32_t b) {
    const uint32_t want = op.host(a, b);
    const uint32_t got = op.soft(a, b);
    ++checked;
    const bool ok = is_nan(want) ? got == 0x7FC00000u : got == want;
    if (!ok && ++failures <= 5) {
      ADD_FAILURE() << op.name << std::hex << " 0x" << a << " 0x" << b << ": got 0x" << got << ", want 0x" << want;
    }
  }
};

std::vector<uint32_t> edge_values() {
  const uint32_t magnitudes[] = {
      0x00000000u, 0x00000001u, 0x00000002u, 0x00000003u, 0x003FFFFFu, 0x00400000u, 0x007FFFFEu,
      0x007FFFFFu, 0x00800000u, 0x00800001u, 0x00FFFFFFu, 0x01000000u, 0x0C000000u, 0x33800000u,
      0x33800001u, 0x34000000u, 0x3EFFFFFFu, 0x3F000000u, 0x3F7FFFFFu, 0x3F800000u, 0x3F800001u,
      0x3FC00000u, 0x3FFFFFFFu, 0x40000000u, 0x40400000u, 0x4B000000u, 0x4B7FFFFFu, 0x4EFFFFFFu,
      0x4F000000u, 0x4F000001u, 0x5F000000u, 0x7E800000u, 0x7EFFFFFFu, 0x7F000000u, 0x7F7FFFFEu,
      0x7F7FFFFFu, 0x7F800000u, 0x7F800001u, 0x7FC00000u, 0x7FFFFFFFu,
      bits(1.0f / 127.0f), bits(0.35f), bits(1.6f), bits(32767.0f), bits(12000.0f), bits(1.0f / 3.0f),
  };
  std::vector<uint32_t> values;
  for (uint32_t m : magnitudes) {
    values.push_back(m);
    values.push_back(m | 0x80000000u);
  }
  return values;
}

TEST(SoftFloat, ArithmeticOnEveryPairOfEdgeValues) {
  const std::vector<uint32_t> values = edge_values();
  for (const Operation& op : OPERATIONS) {
    Checker c{op};
    for (uint32_t a : values)
      for (uint32_t b : values) c.check(a, b);
    EXPECT_EQ(c.failures, 0) << op.name;
  }
}

// Random operands in shapes that reach every path: any bits; an exponent
// pair within a few of each other (cancellation and ties in add and sub);
// results near the subnormal and overflow edges (mul and div); mantissas
// with long runs of ones or zeros (carries in rounding).
TEST(SoftFloat, ArithmeticOnManyRandomOperands) {
  std::mt19937 rng(0x9273u);
  auto any = [&rng] { return static_cast<uint32_t>(rng()); };
  auto with_exponent = [&rng](uint32_t e) {
    return (static_cast<uint32_t>(rng()) & 0x807FFFFFu) | ((e & 0xFFu) << 23);
  };
  auto runs = [&rng](uint32_t x) {
    const int shift = static_cast<int>(rng() % 23);
    return (rng() & 1) != 0 ? x | (0x007FFFFFu >> shift) : x & ~(0x007FFFFFu >> shift);
  };
  for (const Operation& op : OPERATIONS) {
    Checker c{op};
    for (int i = 0; i < 400000; ++i) {
      c.check(any(), any());
      const uint32_t e = 1 + rng() % 254;
      c.check(with_exponent(e), with_exponent(e + rng() % 3 - 1));
      c.check(with_exponent(e), with_exponent(e - rng() % 30));
      c.check(runs(with_exponent(e)), runs(with_exponent(e - rng() % 26)));
      // Products and quotients near 2^-126 and 2^128.
      const uint32_t lo = 127 - 126 + rng() % 30;
      c.check(with_exponent(lo), with_exponent(127 - 126 + 127 - lo + rng() % 50 - 25));
      c.check(with_exponent(lo), with_exponent(127 + 126 - lo + rng() % 50 - 25));
      c.check(with_exponent(254 - rng() % 30), with_exponent(127 + rng() % 40 - 20));
      // Subnormal operands with anything.
      c.check(any() & 0x807FFFFFu, any());
      c.check(any(), any() & 0x807FFFFFu);
    }
    EXPECT_EQ(c.failures, 0) << op.name << " in " << c.checked;
  }
}

// Ties: a + b where the exact sum lies halfway between two floats.
TEST(SoftFloat, AdditionTiesGoToEven) {
  Checker c{OPERATIONS[0]};
  std::mt19937 rng(7);
  for (int i = 0; i < 200000; ++i) {
    const uint32_t e = 30 + rng() % 200;
    const uint32_t a = (e << 23) | (static_cast<uint32_t>(rng()) & 0x007FFFFFu);
    const uint32_t d = 1 + rng() % 24;
    // b's lowest set bit lands exactly on a's rounding bit.
    const uint32_t b = ((e - d) << 23) | ((static_cast<uint32_t>(rng()) & 0x007FFFFFu) | (1u << (d - 1))) ;
    c.check(a, b & ~((1u << (d - 1)) - 1u));
    c.check(a, (b & ~((1u << (d - 1)) - 1u)) | 0x80000000u);
  }
  EXPECT_EQ(c.failures, 0);
}

TEST(SoftFloat, ComparisonsOrderAsTheHardwareDoes) {
  std::vector<uint32_t> values = edge_values();
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) values.push_back(static_cast<uint32_t>(rng()));
  for (uint32_t a : values) {
    for (uint32_t b : values) {
      const float x = value(a), y = value(b);
      const int32_t want = (x != x || y != y) ? 5 : (x < y ? -1 : (x > y ? 1 : 0));
      ASSERT_EQ(soft_float_compare(a, b, 5), want) << std::hex << a << " " << b;
      ASSERT_EQ(soft_float_unordered(a, b), want == 5 ? 1 : 0);
    }
  }
}

TEST(SoftFloat, ConversionsToAndFromIntegers) {
  struct Case {
    uint32_t in;
    int32_t out;
  };
  // Out of range: saturated by the sign bit, as the C library's routine does.
  const Case saturated[] = {
      {0x4F000000u, INT32_MAX}, {0xCF000000u, INT32_MIN}, {0xCF000001u, INT32_MIN}, {0x7F800000u, INT32_MAX},
      {0xFF800000u, INT32_MIN}, {0x7FC00000u, INT32_MAX}, {0xFFC00000u, INT32_MIN}, {0x7F7FFFFFu, INT32_MAX},
  };
  for (const Case& c : saturated) EXPECT_EQ(soft_float_to_i32(c.in), c.out) << std::hex << c.in;
  std::mt19937 rng(11);
  for (int i = 0; i < 1000000; ++i) {
    // In range: |x| < 2^31.
    uint32_t a = static_cast<uint32_t>(rng());
    if ((a & 0x7F800000u) >= 0x4F000000u) a = (a & 0x807FFFFFu) | ((100u + rng() % 57u) << 23);
    volatile float x = value(a);
    ASSERT_EQ(soft_float_to_i32(a), static_cast<int32_t>(x)) << std::hex << a;
    const int32_t n = static_cast<int32_t>(rng()) >> (rng() % 32);
    volatile int32_t vn = n;
    ASSERT_EQ(soft_float_from_i32(n), bits(static_cast<float>(vn))) << n;
    const uint32_t u = static_cast<uint32_t>(rng()) >> (rng() % 32);
    volatile uint32_t vu = u;
    ASSERT_EQ(soft_float_from_u32(u), bits(static_cast<float>(vu))) << u;
  }
  const int32_t ints[] = {0, 1, -1, INT32_MAX, INT32_MIN, 16777217, -16777217, 16777219, 33554435};
  for (int32_t n : ints) EXPECT_EQ(soft_float_from_i32(n), bits(static_cast<float>(n))) << n;
  EXPECT_EQ(soft_float_from_u32(UINT32_MAX), bits(4294967296.0f));
}

// The product for processors without a 32x32->64 multiplication (from
// 16-bit halves) against the host's.
TEST(SoftFloat, ProductByHalvesIsTheWideProduct) {
  std::mt19937 rng(13);
  for (int i = 0; i < 2000000; ++i) {
    const uint32_t a = static_cast<uint32_t>(rng()) | (i % 2 == 0 ? 0x80000000u : 0u);
    const uint32_t b = static_cast<uint32_t>(rng()) | (i % 3 == 0 ? 0x80000000u : 0u);
    uint32_t low_nonzero = 2;
    const uint32_t high = soft_float_inline::product_by_halves(a, b, &low_nonzero);
    const uint64_t p = static_cast<uint64_t>(a) * b;
    ASSERT_EQ(high, static_cast<uint32_t>(p >> 32)) << a << " " << b;
    ASSERT_EQ(low_nonzero, static_cast<uint32_t>(p) != 0 ? 1u : 0u);
  }
  const uint32_t edges[] = {0u, 1u, 0xFFFFu, 0x10000u, 0x80000000u, 0xFFFFFFFFu, 0xFFFF0000u, 0x8000FFFFu};
  for (uint32_t a : edges) {
    for (uint32_t b : edges) {
      uint32_t low_nonzero = 2;
      const uint64_t p = static_cast<uint64_t>(a) * b;
      EXPECT_EQ(soft_float_inline::product_by_halves(a, b, &low_nonzero), static_cast<uint32_t>(p >> 32));
      EXPECT_EQ(low_nonzero, static_cast<uint32_t>(p) != 0 ? 1u : 0u);
    }
  }
}

}  // namespace
