// SPDX-License-Identifier: MIT
// The levels the grain banks give the synthesiser's output after the
// renderer's own 16-bit conversion: the idle profile's peak, headroom at every
// steady speed, and a loudness that moves smoothly with the speed, across the
// band crossfades too.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.h"

namespace {

double dbfs(double v) { return 20.0 * std::log10(v / 32767.0); }

TEST(GrainLevels, IdleProfilePeaksBetweenMinus6AndMinus1DbfsWithoutReachingFullScale) {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  int peak = 0;
  int full_scale = 0;
  for (int n = 0; n < 96000; ++n) {
    const int s = std::abs(engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)));
    peak = std::max(peak, s);
    if (s == 32767) ++full_scale;
  }
  std::printf("idle profile: peak %d = %.2f dBFS\n", peak, dbfs(peak));
  EXPECT_GE(dbfs(peak), -6.0);
  EXPECT_LE(dbfs(peak), -1.0);
  EXPECT_EQ(full_scale, 0);
}

TEST(GrainLevels, SteadySpeedsKeepHeadroomAndLoudnessMovesSmoothly) {
  // One engine run: the start-up, then every speed from 480 to 2200 rpm in
  // 10 rpm steps, 5 s each, all layers on. A step's loudness is the RMS of
  // its last second.
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 480.0f);
  engine_set_running(&e, 1);
  for (int n = 0; n < 31200; ++n) engine_generate_sample(&e, ENGINE_SOUND_DT);
  ASSERT_EQ(e.state, ENGINE_RUNNING);

  std::vector<double> loudness;
  std::vector<int> clipping;  // speeds with a sample at full scale
  int overall_peak = 0;
  int peak_rpm = 0;
  for (int rpm = 480; rpm <= 2200; rpm += 10) {
    engine_set_rpm(&e, static_cast<float>(rpm));
    int full_scale = 0;
    double energy = 0.0;
    for (int n = 0; n < 60000; ++n) {
      const int s = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT));
      if (std::abs(s) == 32767) ++full_scale;
      if (std::abs(s) > overall_peak) {
        overall_peak = std::abs(s);
        peak_rpm = rpm;
      }
      if (n >= 48000) energy += static_cast<double>(s) * s;
    }
    if (full_scale > 0) clipping.push_back(rpm);
    loudness.push_back(10.0 * std::log10(energy / 12000.0 / (32767.0 * 32767.0)));
  }

  EXPECT_TRUE(clipping.empty()) << clipping.size() << " speeds reach full scale, the first at " << clipping.front()
                                << " rpm";

  double worst = 0.0;
  int worst_rpm = 0;
  for (size_t i = 1; i < loudness.size(); ++i) {
    const int rpm = 480 + 10 * static_cast<int>(i);
    const double step = loudness[i] - loudness[i - 1];
    if (std::fabs(step) > std::fabs(worst)) {
      worst = step;
      worst_rpm = rpm;
    }
  }
  EXPECT_LT(std::fabs(worst), 2.0) << (worst_rpm - 10) << " -> " << worst_rpm << " rpm";
  std::printf("steady speeds: peak %.2f dBFS at %d rpm; loudness %.1f dBFS at 480, %.1f at 1000, %.1f at 1500, "
              "%.1f at 2200 rpm; worst step %+.2f dB at %d -> %d rpm\n",
              dbfs(overall_peak), peak_rpm, loudness.front(), loudness[52], loudness[102], loudness.back(), worst,
              worst_rpm - 10, worst_rpm);
}

}  // namespace
