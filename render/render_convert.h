// SPDX-License-Identifier: MIT
// render_convert: the renderer's conversion of one synthesiser sample to a
// signed 16-bit value.
//
// ABOUT
//   x = sample * 1.6; y = x / (|x| * 0.18 + 1); below -1 the value is -32767,
//   otherwise min(y, 1) * 32767 truncated toward zero. The curve is odd and
//   rises steadily, reaching full scale at a sample of about +-0.7622, so the
//   result lies in -32767..32767 and -32768 never occurs. It is the same rule
//   as the live output's at volume 1.0; each program keeps its own copy.
//
//   Single-precision arithmetic in exactly this order, so the file comes out
//   the same to the last bit on every build.
//
// RULES
//   - Pure function, callable from any thread. `sample` must be finite (every
//     synthesiser output is); a NaN has no 16-bit value.
#pragma once

#include <cmath>
#include <cstdint>

inline int16_t render_convert_sample(float sample) {
  const float x = sample * 1.6f;
  const float y = x / (std::fabs(x) * 0.18f + 1.0f);
  if (y < -1.0f) return -32767;
  const float limited = y > 1.0f ? 1.0f : y;
  return static_cast<int16_t>(limited * 32767.0f);
}
