// SPDX-License-Identifier: MIT
// sweep_profile: the listening sweep's speed over time, shared by the sweep
// renderer and the tests that measure it.
//
//   0-4 s idle at 576 rpm, 4-19 s a straight run up to 2200 rpm, 19-21 s held
//   there, 21-36 s the run back down, 36-40 s idle again. The speed is pushed
//   once per 512 samples, as the live audio thread pushes it.
#pragma once

constexpr float SWEEP_IDLE_S = 4.0f;
constexpr float SWEEP_RAMP_S = 15.0f;
constexpr float SWEEP_HOLD_S = 2.0f;
constexpr float SWEEP_TOTAL_S = SWEEP_IDLE_S * 2.0f + SWEEP_RAMP_S * 2.0f + SWEEP_HOLD_S;
constexpr int SWEEP_BLOCK = 512;

inline float sweep_rpm_at(float t) {
  if (t < SWEEP_IDLE_S) return 576.0f;
  t -= SWEEP_IDLE_S;
  if (t < SWEEP_RAMP_S) return 576.0f + 1624.0f * (t / SWEEP_RAMP_S);
  t -= SWEEP_RAMP_S;
  if (t < SWEEP_HOLD_S) return 2200.0f;
  t -= SWEEP_HOLD_S;
  if (t < SWEEP_RAMP_S) return 2200.0f - 1624.0f * (t / SWEEP_RAMP_S);
  return 576.0f;
}

// Seconds into the sweep at which the run up passes `rpm` (576..2200).
inline float sweep_time_rising(float rpm) { return SWEEP_IDLE_S + SWEEP_RAMP_S * ((rpm - 576.0f) / 1624.0f); }
