// SPDX-License-Identifier: MIT
// The analysis on the committed real recordings (tests/profile/fixtures):
// the firing-rate track follows each engine's run-up, and the measures put
// them where real engines lie (centroid 106-430 Hz, flatness up to 0.11, the
// fundamental's share -1 to -9 dB, harmonics 3-13 dB over their gaps, the
// envelope above 300 Hz only 0.07-0.30 modulated at the firing rate).
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "profile_analysis.h"

namespace {

std::vector<float> read_fixture(const char* name) {
  std::vector<float> x;
  std::string error;
  EXPECT_EQ(profile_read_audio((std::string(PROFILE_FIXTURES) + "/" + name).c_str(), &x, &error), 1) << error;
  return x;
}

TEST(ProfileFixtures, TheTrackFollowsEachRecordedRunUp) {
  struct Point {
    double t_s, hz, tolerance;
  };
  struct Case {
    const char* file;
    double min_rpm;
    std::vector<Point> points;
  };
  const Case cases[] = {
      // The whole range searched: a steady rumble near 21 Hz under the old
      // engine, which the pulses above 300 Hz do not share, and the lines'
      // double and triple keep the track off it once the engine pulls away
      // (in its first second, starting, the two are too close to tell).
      {"opensfx_25_truck_pull_away.wav", 300.0, {{1.2, 36.0, 3.0}, {2.0, 47.0, 4.0}, {3.2, 72.0, 5.0}}},
      {"opensfx_27_modern_bus_start.wav", 300.0, {{0.6, 50.0, 3.0}, {1.6, 70.0, 3.0}, {2.4, 81.0, 3.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<float> x = read_fixture(c.file);
    ProfileTrackOptions options;
    options.min_hz = profile_rate_from_rpm(c.min_rpm, 4);
    const ProfileTrack track = profile_track_firing(x, options);
    for (const Point& p : c.points) EXPECT_NEAR(profile_track_rate_at(track, p.t_s), p.hz, p.tolerance) << p.t_s;
  }
}

// Under the truck a rumble near 21 Hz holds its pitch while the engine
// pulls away from about 30 to 80 Hz; in the first second, where the engine
// is quiet, the rumble is the loudest line. Searched over the whole range,
// the track must not take it: from 0.8 s, where the firings are clear, it
// reads what a search from 800 rpm up (above the rumble) reads, and before
// that it stays off the rumble; the rumble is reported as a steady line.
TEST(ProfileFixtures, TheTruckIsTrackedAboveTheSteadyRumbleUnderIt) {
  const std::vector<float> x = read_fixture("opensfx_25_truck_pull_away.wav");
  ProfileTrackOptions whole;
  whole.min_hz = profile_rate_from_rpm(300.0, 4);
  ProfileTrackOptions above = whole;
  above.min_hz = profile_rate_from_rpm(800.0, 4);
  const ProfileTrack track = profile_track_firing(x, whole);
  const ProfileTrack hinted = profile_track_firing(x, above);
  for (double t = 0.8; t <= 4.0; t += 0.05) {
    const double want = profile_track_rate_at(hinted, t);
    EXPECT_NEAR(profile_track_rate_at(track, t), want, 0.05 * want) << t;
  }
  for (double t = 0.0; t < 0.8; t += 0.05) EXPECT_GT(profile_track_rate_at(track, t), 27.0) << t;
  // From 0.35 to 0.75 s the part below 250 Hz repeats most strongly every
  // 1 / 31.5 s (its autocorrelation's highest peak between 14 and 60 Hz,
  // 0.34; the track plays no part in it).
  EXPECT_NEAR(profile_track_mean_rate(track, 0.35, 0.4), 31.5, 0.05 * 31.5);
  ASSERT_EQ(track.steady.size(), 1u);
  EXPECT_LE(track.steady[0].lo_hz, 21.0);
  EXPECT_GE(track.steady[0].hi_hz, 22.0);
  EXPECT_LT(track.steady[0].hi_hz, 27.0);
  EXPECT_EQ(profile_track_doubt(track, 4), "");
}

TEST(ProfileFixtures, RealEnginesMeasureInsideTheRealRange) {
  struct Case {
    const char* file;
    double min_rpm;
    double t0_s;
  };
  const Case cases[] = {
      {"opensfx_25_truck_pull_away.wav", 800.0, 0.5},
      {"opensfx_27_modern_bus_start.wav", 300.0, 0.5},
      {"opensfx_27_modern_bus_start.wav", 300.0, 1.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " from " << c.t0_s << " s");
    const std::vector<float> x = read_fixture(c.file);
    ProfileTrackOptions options;
    options.min_hz = profile_rate_from_rpm(c.min_rpm, 4);
    const ProfileMeasures m = profile_measure_window(x, c.t0_s, 1.0, profile_track_firing(x, options));
    EXPECT_GE(m.centroid_hz, 106.0);
    EXPECT_LE(m.centroid_hz, 430.0);
    EXPECT_LE(m.flatness, 0.11);
    EXPECT_GE(m.h1_share_db, -9.0);
    EXPECT_LE(m.h1_share_db, -1.0);
    EXPECT_GE(m.harmonic_gap_db, 3.0);
    EXPECT_LE(m.harmonic_gap_db, 13.0);
    EXPECT_LE(m.depth_hp300, 0.30);
    EXPECT_GE(m.pulse_cov, 0.25);
  }
}

}  // namespace
