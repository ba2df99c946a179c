// SPDX-License-Identifier: MIT
// On the device: the soft-float operations that stand in for the C
// library's float routines against those routines themselves (copies of
// libgcc's objects with their symbols renamed libgcc_*, made by
// firmware/CMakeLists.txt), on every pair of a table of edge values and on
// random operands shaped to reach every path. Results must be the same
// bits (NaN included) and the comparisons the same values. Prints one line
// per operation and "N passed, N failed".
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "soft_float.h"

// Each routine under both of its names: libgcc_NAME, the C library's copy,
// and __NAME, the one the compiler calls, which the build resolves to
// soft_float's.
#define BOTH_NAMES(result, name, operands) \
  result libgcc_##name operands;           \
  result __##name operands;
extern "C" {
BOTH_NAMES(uint32_t, addsf3, (uint32_t, uint32_t))
BOTH_NAMES(uint32_t, subsf3, (uint32_t, uint32_t))
BOTH_NAMES(uint32_t, mulsf3, (uint32_t, uint32_t))
BOTH_NAMES(uint32_t, divsf3, (uint32_t, uint32_t))
BOTH_NAMES(int32_t, gesf2, (uint32_t, uint32_t))
BOTH_NAMES(int32_t, lesf2, (uint32_t, uint32_t))
BOTH_NAMES(int32_t, eqsf2, (uint32_t, uint32_t))
BOTH_NAMES(int32_t, unordsf2, (uint32_t, uint32_t))
BOTH_NAMES(int32_t, fixsfsi, (uint32_t))
BOTH_NAMES(uint32_t, floatsisf, (int32_t))
BOTH_NAMES(uint32_t, floatunsisf, (uint32_t))
}
#undef BOTH_NAMES

namespace {

uint32_t rng_state = 0x9273CAFEu;

uint32_t next() {
  rng_state ^= rng_state << 13;
  rng_state ^= rng_state >> 17;
  rng_state ^= rng_state << 5;
  return rng_state;
}

uint32_t with_exponent(uint32_t e) { return (next() & 0x807FFFFFu) | ((e & 0xFFu) << 23); }

const uint32_t EDGES[] = {
    0x00000000u, 0x00000001u, 0x00000003u, 0x00400000u, 0x007FFFFFu, 0x00800000u, 0x00800001u, 0x00FFFFFFu,
    0x0C000000u, 0x33800000u, 0x33800001u, 0x3F000000u, 0x3F7FFFFFu, 0x3F800000u, 0x3F800001u, 0x3FFFFFFFu,
    0x4B000000u, 0x4EFFFFFFu, 0x4F000000u, 0x4F000001u, 0x7E800000u, 0x7F7FFFFFu, 0x7F800000u, 0x7F800001u,
    0x7FC00000u, 0x7FFFFFFFu, 0x3C010204u, 0x3EB33333u, 0x3FCCCCCDu, 0x46FFFE00u,
};
constexpr int EDGE_COUNT = sizeof EDGES / sizeof EDGES[0];

// The operand pairs: every pair of edge values with either sign, then
// `random` shaped ones.
template <typename Check>
void for_operands(int random, Check check) {
  for (int i = 0; i < 2 * EDGE_COUNT; ++i)
    for (int j = 0; j < 2 * EDGE_COUNT; ++j)
      check(EDGES[i / 2] | (i % 2 != 0 ? 0x80000000u : 0u), EDGES[j / 2] | (j % 2 != 0 ? 0x80000000u : 0u));
  for (int i = 0; i < random; ++i) {
    const uint32_t e = 1 + next() % 254;
    switch (i % 6) {
      case 0: check(next(), next()); break;
      case 1: check(with_exponent(e), with_exponent(e + next() % 3 - 1)); break;
      case 2: check(with_exponent(e), with_exponent(e - next() % 30)); break;
      case 3: check(with_exponent(1 + next() % 30), with_exponent(1 + next() % 40)); break;
      case 4: check(with_exponent(254 - next() % 30), with_exponent(127 + next() % 40 - 20)); break;
      default: check(next() & 0x807FFFFFu, next()); break;
    }
  }
}

int passed = 0;
int failed = 0;

void report(const char* name, long checked, long wrong, uint32_t a, uint32_t b, uint32_t got, uint32_t want) {
  const bool ok = wrong == 0;
  printf("%s %s (%ld operand pairs)\n", ok ? "ok  " : "FAIL", name, checked);
  if (!ok) {
    printf("     %ld differ; first: 0x%08lx 0x%08lx gave 0x%08lx, libgcc 0x%08lx\n", wrong,
           static_cast<unsigned long>(a), static_cast<unsigned long>(b), static_cast<unsigned long>(got),
           static_cast<unsigned long>(want));
  }
  ++(ok ? passed : failed);
}

template <typename Ours, typename Theirs>
void compare(const char* name, int random, Ours ours, Theirs theirs) {
  long checked = 0, wrong = 0;
  uint32_t fa = 0, fb = 0, fgot = 0, fwant = 0;
  for_operands(random, [&](uint32_t a, uint32_t b) {
    const uint32_t got = static_cast<uint32_t>(ours(a, b));
    const uint32_t want = static_cast<uint32_t>(theirs(a, b));
    ++checked;
    if (got != want && wrong++ == 0) {
      fa = a;
      fb = b;
      fgot = got;
      fwant = want;
    }
  });
  report(name, checked, wrong, fa, fb, fgot, fwant);
}

}  // namespace

int main(void) {
  constexpr int RANDOM = 400000;
  compare("add", RANDOM, __addsf3, libgcc_addsf3);
  compare("sub", RANDOM, __subsf3, libgcc_subsf3);
  compare("mul", RANDOM, __mulsf3, libgcc_mulsf3);
  compare("div", RANDOM, __divsf3, libgcc_divsf3);
  compare("compare >=, >", RANDOM / 4, __gesf2, libgcc_gesf2);
  compare("compare <=, <", RANDOM / 4, __lesf2, libgcc_lesf2);
  compare("compare ==, !=", RANDOM / 4, __eqsf2, libgcc_eqsf2);
  compare("unordered", RANDOM / 4, __unordsf2, libgcc_unordsf2);
  compare("to int32", RANDOM, [](uint32_t a, uint32_t) { return __fixsfsi(a); },
          [](uint32_t a, uint32_t) { return libgcc_fixsfsi(a); });
  compare("from int32", RANDOM, [](uint32_t a, uint32_t b) { return __floatsisf(static_cast<int32_t>(a) >> (b % 32)); },
          [](uint32_t a, uint32_t b) { return libgcc_floatsisf(static_cast<int32_t>(a) >> (b % 32)); });
  compare("from uint32", RANDOM, [](uint32_t a, uint32_t b) { return __floatunsisf(a >> (b % 32)); },
          [](uint32_t a, uint32_t b) { return libgcc_floatunsisf(a >> (b % 32)); });
  printf("%d passed, %d failed\n", passed, failed);
  exit(failed == 0 ? 0 : 1);
}
