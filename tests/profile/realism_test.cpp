// SPDX-License-Identifier: MIT
// The default grains measured as a listener compares them with real engine
// recordings: the renderer's idle (3-8 s) and the listening sweep's windows
// at 1000, 1500 and 2200 rpm on the run up, against the range real engines
// give (profile_fixture_test measures two of them the same way):
//   spectral centroid <= 500 Hz, flatness <= 0.10, the fundamental's share
//   >= -9 dB, pulse energies varying by a CoV of at least 0.25, and the
//   envelope above 300 Hz modulated at the firing rate by at most 0.5 (at idle
//   1.2: its 29 ms grains cannot fill the 52 ms between firings).
#include <cmath>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "engine_sound.h"
#include "profile_analysis.h"
#include "sweep_profile.h"

namespace {

// The synthesiser's output as the renderer writes it, read back at full
// scale 1.0.
float as_written(EngineSound* e) { return engine_sample_s16(engine_generate_sample(e, ENGINE_SOUND_DT)) / 32768.0f; }

std::vector<float> render_idle() {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  std::vector<float> x(96000);
  for (float& v : x) v = as_written(&e);
  return x;
}

std::vector<float> render_sweep() {
  EngineSound e;
  engine_init(&e);
  engine_set_running(&e, 1);
  std::vector<float> x(static_cast<size_t>(SWEEP_TOTAL_S * SAMPLE_RATE));
  for (size_t n = 0; n < x.size(); ++n) {
    if (n % SWEEP_BLOCK == 0) engine_set_rpm(&e, sweep_rpm_at(static_cast<float>(n) / SAMPLE_RATE));
    x[n] = as_written(&e);
  }
  return x;
}

void print(const char* what, const ProfileMeasures& m) {
  std::printf("%-12s %5.0f rpm: centroid %4.0f Hz, flatness %.3f, H1 %5.1f dB, H/gap %5.1f dB, depth>300 %.2f, "
              "pulse CoV %.2f\n",
              what, profile_rpm_from_rate(m.rate_hz, 4), m.centroid_hz, m.flatness, m.h1_share_db, m.harmonic_gap_db,
              m.depth_hp300, m.pulse_cov);
}

void expect_real_range(const ProfileMeasures& m, double max_depth) {
  EXPECT_LE(m.centroid_hz, 500.0);
  EXPECT_LE(m.flatness, 0.10);
  EXPECT_GE(m.h1_share_db, -9.0);
  EXPECT_LE(m.depth_hp300, max_depth);
}

TEST(Realism, IdleProfileSoundsLikeARealEngine) {
  const std::vector<float> x = render_idle();
  const ProfileTrack track = profile_track_firing(x, ProfileTrackOptions{});
  double cov = 0.0;
  for (int t = 3; t < 8; ++t) {
    SCOPED_TRACE(::testing::Message() << "window from " << t << " s");
    const ProfileMeasures m = profile_measure_window(x, t, 1.0, track);
    print("idle", m);
    EXPECT_NEAR(m.rate_hz, 19.2, 0.2);
    expect_real_range(m, 1.2);
    cov += m.pulse_cov / 5.0;
  }
  // Single windows hold some 19 pulses; the variation is judged over all five.
  EXPECT_GE(cov, 0.25);
}

TEST(Realism, SweepSoundsLikeARealEngineAtEverySpeedBand) {
  const std::vector<float> x = render_sweep();
  const ProfileTrack track = profile_track_firing(x, ProfileTrackOptions{});
  for (float rpm : {1000.0f, 1500.0f, 2200.0f}) {
    SCOPED_TRACE(::testing::Message() << rpm << " rpm");
    // The window centred where the run up passes the speed; 2200 rpm, the
    // top, is held for 2 s: the middle of the hold.
    const double centre = rpm < 2200.0f ? sweep_time_rising(rpm) : sweep_time_rising(rpm) + SWEEP_HOLD_S / 2.0;
    const ProfileMeasures m = profile_measure_window(x, centre - 0.5, 1.0, track);
    print("sweep", m);
    EXPECT_NEAR(profile_rpm_from_rate(m.rate_hz, 4), rpm, 30.0);
    expect_real_range(m, 0.5);
    EXPECT_GE(m.pulse_cov, 0.25);
  }
}

}  // namespace
