// SPDX-License-Identifier: MIT
// profile_args: the command-line values engine_sound_analyze and
// engine_sound_import share. Each function returns false, leaving *out as it
// was, when the text is not a valid value of its kind.
#pragma once

#include <cmath>
#include <cstdlib>

// The whole text is one finite number.
inline bool profile_args_number(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A number above zero: a speed in rpm or a length in seconds.
inline bool profile_args_positive(const char* text, double* out) {
  double v = 0.0;
  if (!profile_args_number(text, &v) || v <= 0) return false;
  *out = v;
  return true;
}

// The cylinders of a four-stroke engine: a whole number from 1 to 16.
inline bool profile_args_cylinders(const char* text, int* out) {
  double v = 0.0;
  if (!profile_args_number(text, &v) || v < 1 || v > 16 || v != std::floor(v)) return false;
  *out = static_cast<int>(v);
  return true;
}
