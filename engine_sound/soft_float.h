// SPDX-License-Identifier: MIT
// soft_float: single-precision addition, subtraction, multiplication,
// division, comparison and integer conversion in integer arithmetic, for
// processors without a floating-point unit.
//
// ABOUT
//   Each operation takes and returns the IEEE 754 binary32 bit patterns and
//   rounds to nearest, ties to even, as every correct implementation does,
//   so its results are the bits a floating-point unit gives (NaN excepted:
//   every NaN result is the quiet NaN 0x7FC00000). Subnormal operands and
//   results are handled in full; no flags are raised.
//
//   On RISC-V without F the compiler calls the C library's support routines
//   for every float operation (__addsf3, __mulsf3, ...), and the synthesiser
//   spends most of its time in them. The firmware build for rv32imc puts
//   these in their place (ES_SOFT_FLOAT_ROUTINES): each normal operand pair
//   takes one short leaf path, a third to a half of the instructions of the
//   general routines they replace, and the samples stay the same bits. The
//   loops that are nothing but arithmetic (the stretch mixer and the output
//   stage, engine_mix_soft.cpp) take the same paths in line, from
//   soft_float_inline.h, in the firmware for every processor without a
//   floating-point unit (ES_SOFT_FLOAT_MIX), Arm's included.
//
// USAGE
//   uint32_t sum = soft_float_add(es_bit_cast<uint32_t>(x), es_bit_cast<uint32_t>(y));
//
// RULES
//   - Pure functions: no state, no allocation; freestanding.
//   - The comparison and conversion results follow the C library routines
//     they stand in for, NaN and out-of-range operands included (see each).
#pragma once

#include <stdint.h>

extern "C" {

uint32_t soft_float_add(uint32_t a, uint32_t b);
uint32_t soft_float_sub(uint32_t a, uint32_t b);
uint32_t soft_float_mul(uint32_t a, uint32_t b);
uint32_t soft_float_div(uint32_t a, uint32_t b);

// -1, 0 or 1 as a is below, equal to or above b (-0 equals +0); `unordered`
// when either is NaN.
int32_t soft_float_compare(uint32_t a, uint32_t b, int32_t unordered);

// 1 when either is NaN, else 0.
int32_t soft_float_unordered(uint32_t a, uint32_t b);

// Truncates towards zero. Out of range (NaN included, by its sign bit):
// INT32_MAX for a positive sign, INT32_MIN for a negative one.
int32_t soft_float_to_i32(uint32_t a);

// Rounded to nearest, ties to even.
uint32_t soft_float_from_i32(int32_t i);
uint32_t soft_float_from_u32(uint32_t u);

}  // extern "C"
