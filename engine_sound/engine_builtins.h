// SPDX-License-Identifier: MIT
// engine_builtins: the few library facilities the synthesiser and the worker
// use, written as GCC/Clang builtins so that they build freestanding.
//
// ABOUT
//   A microcontroller's bare-metal toolchain may have the C headers of its
//   small C library and no C++ standard library at all (Debian's RISC-V one
//   has none). The core of the synthesiser, the vehicle state and the worker
//   therefore include only <stdint.h>, <stddef.h> and this header. Each
//   function here is what its standard namesake is, bit for bit: the
//   builtins are what the standard library's versions expand to.
//
// RULES
//   - Header only; nothing here allocates, locks or touches a global.
//   - memcpy and memset may still become calls to the C library's functions
//     of those names, which every C library has.
#pragma once

#include <stddef.h>
#include <stdint.h>

// std::fabs: clears the sign bit, NaN included.
inline float es_fabsf(float x) { return __builtin_fabsf(x); }
inline double es_fabs(double x) { return __builtin_fabs(x); }

// std::isnan, std::isfinite.
inline bool es_isnan(float x) { return __builtin_isnan(x); }
inline bool es_isfinite(float x) { return __builtin_isfinite(x); }

// std::bit_cast between types of one size.
template <typename To, typename From>
constexpr To es_bit_cast(const From& from) {
  static_assert(sizeof(To) == sizeof(From), "bit_cast between types of one size");
  return __builtin_bit_cast(To, from);
}

// std::countr_zero for a non-zero 32-bit value.
inline int es_countr_zero(uint32_t x) { return __builtin_ctz(x); }

// std::memcpy, std::memset.
inline void es_memcpy(void* to, const void* from, size_t bytes) { __builtin_memcpy(to, from, bytes); }
inline void es_memset(void* to, int value, size_t bytes) { __builtin_memset(to, value, bytes); }
