// SPDX-License-Identifier: MIT
// The analysis on signals whose answers are known: a pulse train of known
// rate, jitter and pulse energies, tones, amplitude-modulated tones, white
// noise, a run-up; reading and resampling real files; the picture.
#include <sndfile.h>

#include <cairo.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "profile_analysis.h"
#include "profile_picture.h"
#include "temp_dir.h"

namespace {

constexpr double PI = std::numbers::pi;
constexpr double FS = PROFILE_RATE;

std::vector<double> tone(double hz, double seconds, double amp = 0.5) {
  std::vector<double> x(static_cast<size_t>(seconds * FS));
  for (size_t i = 0; i < x.size(); ++i) x[i] = amp * std::sin(2.0 * PI * hz * static_cast<double>(i) / FS);
  return x;
}

std::vector<double> white_noise(double seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0.0, 0.1);
  std::vector<double> x(static_cast<size_t>(seconds * FS));
  for (double& v : x) v = n(rng);
  return x;
}

// A train of firings: each a 1.2 kHz burst with a 3 ms decay, at `rate` Hz
// with each interval jittered by up to +-jitter (a fraction of the period),
// amplitudes cycling through `amps`.
std::vector<double> pulse_train(double rate, double jitter, const std::vector<double>& amps, double seconds,
                                unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(seconds * FS), 0.0);
  double t = 0.01;
  size_t k = 0;
  while (t < seconds) {
    const size_t start = static_cast<size_t>(t * FS);
    const double a = amps[k % amps.size()];
    for (size_t i = 0; i < 600 && start + i < x.size(); ++i) {
      const double s = static_cast<double>(i) / FS;
      x[start + i] += a * std::exp(-s / 0.003) * std::sin(2.0 * PI * 1200.0 * s);
    }
    t += (1.0 + jitter * u(rng)) / rate;
    ++k;
  }
  return x;
}

std::vector<float> to_float(const std::vector<double>& x) { return std::vector<float>(x.begin(), x.end()); }

TEST(ProfileMeasures, ToneNoiseAndPulseTrainGiveTheirKnownSpectralAnswers) {
  // A 1 kHz tone: all power at 1 kHz, no noise in it, crest of a sine.
  const ProfileMeasures t = profile_measure_steady(tone(1000.0, 1.0), 40.0);
  EXPECT_NEAR(t.centroid_hz, 1000.0, 1.0);
  EXPECT_LT(t.flatness, 1e-4);
  EXPECT_NEAR(t.crest_db, 20.0 * std::log10(std::sqrt(2.0)), 0.05);
  EXPECT_NEAR(20.0 * std::log10(t.rms), 20.0 * std::log10(0.5 / std::sqrt(2.0)), 0.01);
  EXPECT_NEAR(t.depth, 0.0, 0.01);
  // A tone at the firing rate holds all the power in the fundamental.
  EXPECT_NEAR(profile_measure_steady(tone(40.0, 1.0), 40.0).h1_share_db, 0.0, 0.05);

  // White noise: the periodogram's geometric over arithmetic mean is
  // e^-0.5772 = 0.561 for exponentially distributed bins; centroid mid-band;
  // the fundamental's band (0.5 f0 wide) holds its share of the bandwidth;
  // harmonics and gaps are alike.
  const ProfileMeasures n = profile_measure_steady(white_noise(1.0, 7), 40.0);
  EXPECT_NEAR(n.flatness, 0.561, 0.03);
  EXPECT_NEAR(n.centroid_hz, 3000.0, 60.0);
  EXPECT_NEAR(n.h1_share_db, 10.0 * std::log10(20.0 / 6000.0), 1.5);
  EXPECT_NEAR(n.harmonic_gap_db, 0.0, 2.0);
  EXPECT_LT(n.depth, 0.1);

  // A steady pulse train is all harmonics, almost nothing between them.
  const ProfileMeasures p = profile_measure_steady(pulse_train(40.0, 0.0, {0.5}, 1.0, 1), 40.0);
  EXPECT_GT(p.harmonic_gap_db, 15.0);
  EXPECT_NEAR(p.centroid_hz, 1200.0, 100.0);
}

TEST(ProfileMeasures, ModulationDepthIsTheAmIndexAtTheFiringRate) {
  // A 1 kHz carrier under (1 + m cos(2 pi f0 t)): the depth is m, in the full
  // band and above 300 Hz alike (all the power is above 300 Hz).
  struct Case {
    double m;
    double rate;
  };
  const Case cases[] = {{0.0, 30.0}, {0.3, 30.0}, {0.6, 50.0}, {1.0, 20.0}, {0.25, 73.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "m " << c.m << " at " << c.rate << " Hz");
    std::vector<double> x = tone(1000.0, 1.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] *= 1.0 + c.m * std::cos(2.0 * PI * c.rate * static_cast<double>(i) / FS);
    const ProfileMeasures r = profile_measure_steady(x, c.rate);
    EXPECT_NEAR(r.depth, c.m, 0.02);
    EXPECT_NEAR(r.depth_hp300, c.m, 0.02);
  }
  // Short clicks between silent gaps go above 1.
  EXPECT_GT(profile_measure_steady(pulse_train(20.0, 0.0, {0.5}, 1.0, 2), 20.0).depth, 1.2);
  // A 60 Hz modulation of a 100 Hz tone is gone above 300 Hz.
  std::vector<double> low = tone(100.0, 1.0);
  for (size_t i = 0; i < low.size(); ++i) low[i] *= 1.0 + 0.8 * std::cos(2.0 * PI * 20.0 * static_cast<double>(i) / FS);
  const ProfileMeasures l = profile_measure_steady(low, 20.0);
  EXPECT_NEAR(l.depth, 0.8, 0.03);
}

TEST(ProfilePulses, PulsesOfKnownRateJitterAndEnergiesAreFoundAndTheirVariationMeasured) {
  struct Case {
    double rate;
    double jitter;
    std::vector<double> amps;
    double cov;  // of the energies a^2
  };
  // Amplitudes 1 and 1/sqrt(2): energies 1 and 0.5, CoV 0.25 / 0.75.
  const Case cases[] = {
      {19.2, 0.0, {0.5}, 0.0},
      {40.0, 0.05, {0.5, 0.5 / std::sqrt(2.0)}, 1.0 / 3.0},
      {73.3, 0.03, {0.5, 0.25}, (0.25 - 0.0625) / 2.0 / ((0.25 + 0.0625) / 2.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rate << " Hz, jitter " << c.jitter);
    const std::vector<double> x = pulse_train(c.rate, c.jitter, c.amps, 1.0, 3);
    const std::vector<ProfilePulse> pulses = profile_find_pulses(x, c.rate);
    // Every firing but the first and last (cut by the window) is a pulse.
    EXPECT_NEAR(static_cast<double>(pulses.size()), c.rate - 1.0, 2.0);
    for (const ProfilePulse& p : pulses) {
      EXPECT_LT(p.start, p.peak);
      EXPECT_LT(p.peak, p.end);
    }
    int n = 0;
    EXPECT_NEAR(profile_pulse_cov(x, c.rate, &n), c.cov, 0.04);
    EXPECT_EQ(n, static_cast<int>(pulses.size()));
  }
}

TEST(ProfileTrack, FollowsSteadyJitteredAndRisingFiringRatesWithoutOctaveErrors) {
  for (double rate : {19.2, 33.3, 50.0, 73.3}) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz");
    const std::vector<float> x = to_float(pulse_train(rate, 0.02, {0.5, 0.45, 0.55, 0.48}, 3.0, 4));
    const ProfileTrack track = profile_track_firing(x, ProfileTrackOptions{});
    for (double t = 0.5; t <= 2.5; t += 0.5) EXPECT_NEAR(profile_track_rate_at(track, t), rate, 0.02 * rate);
    EXPECT_NEAR(profile_track_mean_rate(track, 1.0, 1.0), rate, 0.01 * rate);
  }
  // A run-up 30 -> 60 Hz in 3 s: firing phase 30 t + 5 t^2.
  std::vector<double> x(static_cast<size_t>(3.0 * FS), 0.0);
  double last_cycle = -1.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / FS;
    const double cycle = std::floor(30.0 * t + 5.0 * t * t);
    if (cycle != last_cycle) {
      for (size_t j = 0; j < 300 && i + j < x.size(); ++j) {
        const double s = static_cast<double>(j) / FS;
        x[i + j] += 0.4 * std::exp(-s / 0.004) * std::sin(2.0 * PI * 900.0 * s);
      }
      last_cycle = cycle;
    }
  }
  const std::vector<float> f = to_float(x);
  const ProfileTrack track = profile_track_firing(f, ProfileTrackOptions{});
  for (double t = 0.5; t <= 2.5; t += 0.25) EXPECT_NEAR(profile_track_rate_at(track, t), 30.0 + 10.0 * t, 1.0) << t;
  // The firings found are the pulses put in.
  const std::vector<double> firings = profile_find_firings(f, track);
  EXPECT_NEAR(static_cast<double>(firings.size()), 30.0 * 3.0 + 5.0 * 9.0, 4.0);
  for (size_t i = 1; i < firings.size(); ++i) EXPECT_GT(firings[i], firings[i - 1]);
  // Warped to a constant rate, the run-up's pulses line up at the mean rate.
  const ProfileMeasures m = profile_measure_window(f, 1.0, 1.0, track);
  EXPECT_NEAR(m.rate_hz, 45.0, 1.0);
  EXPECT_GT(m.depth, 1.0);
  EXPECT_LT(m.pulse_cov, 0.1);
  EXPECT_NEAR(profile_rpm_from_rate(50.0, 4), 1500.0, 1e-9);
  EXPECT_NEAR(profile_rate_from_rpm(576.0, 4), 19.2, 1e-9);
}

// The octave the track settles on, scored by the lines' structure: a crank
// rate under the firing rate (every second firing weaker), and a firing rate
// above the old default range (a four-cylinder at 4180 rpm, whose half used
// to win); neither makes it doubt.
TEST(ProfileTrack, TakesTheFiringRateNotItsHalf) {
  struct Case {
    const char* what;
    double rate;
    std::vector<double> amps;
  };
  const Case cases[] = {
      {"crank rate at half", 50.0, {0.5, 0.3}},
      {"4180 rpm", 139.33, {0.5, 0.35, 0.55, 0.4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> x = pulse_train(c.rate, 0.01, c.amps, 3.0, 7);
    const ProfileTrack track = profile_track_firing(to_float(x), ProfileTrackOptions{});
    for (double t = 0.5; t <= 2.5; t += 0.5) EXPECT_NEAR(profile_track_rate_at(track, t), c.rate, 0.02 * c.rate) << t;
    EXPECT_EQ(profile_track_doubt(track, 4), "");
  }
}

// A steady low tone (a rumble of the road or the body) at 21 Hz under
// firings whose rate rises from 30 to 70 Hz, quiet for the first second as
// an engine pulling away is: at levels from well under the quiet firings'
// lines to well above them, the track follows the firings, never the tone.
TEST(ProfileTrack, FollowsASweepingFiringRateNotASteadyRumbleUnderIt) {
  // Firing phase 30 t + 5 t^2 over 4 s: 30 -> 70 Hz.
  std::vector<double> firings(static_cast<size_t>(4.0 * FS), 0.0);
  double last_cycle = -1.0;
  for (size_t i = 0; i < firings.size(); ++i) {
    const double t = static_cast<double>(i) / FS;
    const double cycle = std::floor(30.0 * t + 5.0 * t * t);
    if (cycle == last_cycle) continue;
    last_cycle = cycle;
    for (size_t j = 0; j < 600 && i + j < firings.size(); ++j) {
      const double s = static_cast<double>(j) / FS;
      // Quiet at first (15 dB down for the first second), as an engine
      // pulling away is, then at full loudness.
      const double loud = t < 1.0 ? 0.178 : t < 1.5 ? 0.178 + (t - 1.0) / 0.5 * (1.0 - 0.178) : 1.0;
      firings[i + j] += loud * 0.4 * std::exp(-s / 0.003) * std::sin(2.0 * PI * 1200.0 * s) +
                        loud * 0.2 * std::exp(-s / 0.006) * std::sin(2.0 * PI * 150.0 * s);
    }
  }
  for (double amp : {0.01, 0.02, 0.05, 0.1, 0.15}) {
    SCOPED_TRACE(::testing::Message() << "rumble amplitude " << amp);
    std::vector<double> x = firings;
    for (size_t i = 0; i < x.size(); ++i) x[i] += amp * std::sin(2.0 * PI * 21.0 * static_cast<double>(i) / FS);
    const ProfileTrack track = profile_track_firing(to_float(x), ProfileTrackOptions{});
    for (double t = 0.25; t <= 3.75; t += 0.25) {
      const double truth = 30.0 + 10.0 * t;
      EXPECT_NEAR(profile_track_rate_at(track, t), truth, 0.03 * truth) << t;
    }
  }
}

TEST(ProfileTrack, DoubtsATrackAtAnEndOfItsRangeOrJumpingAnOctave) {
  // 40 Hz firings searched for only from 25 to 30 Hz: stuck at the top.
  const std::vector<float> x = to_float(pulse_train(40.0, 0.01, {0.5, 0.45}, 3.0, 3));
  ProfileTrackOptions narrow;
  narrow.min_hz = 25.0;
  narrow.max_hz = 30.0;
  const std::string doubt = profile_track_doubt(profile_track_firing(x, narrow), 4);
  EXPECT_NE(doubt.find("upper end of the range searched (900 rpm)"), std::string::npos) << doubt;
  EXPECT_NE(doubt.find("higher --max-rpm"), std::string::npos) << doubt;
  EXPECT_EQ(doubt.find('\n'), std::string::npos);
  // The same firings in the whole range: nothing to doubt; an octave jump is
  // named with its time and speeds.
  ProfileTrack track = profile_track_firing(x, ProfileTrackOptions{});
  EXPECT_EQ(profile_track_doubt(track, 4), "");
  for (size_t p = 30; p < track.rate_hz.size(); ++p) track.rate_hz[p] *= 2.0;
  track.octave_jumps = {1.5};
  const std::string jump = profile_track_doubt(track, 4);
  EXPECT_EQ(jump.rfind("the firing rate jumps by an octave at 1.50 s (1", 0), 0u) << jump;
  EXPECT_NE(jump.find(" to 2"), std::string::npos) << jump;
}

TEST(ProfileTrack, WarpingAConstantTrackLeavesTheSignalAlone) {
  const std::vector<float> x = to_float(white_noise(2.0, 9));
  ProfileTrack flat;
  flat.rate_hz.assign(41, 40.0);
  flat.strength.assign(41, 1.0);
  const std::vector<double> w = profile_warp_to_constant_rate(x, 6000, 12000, flat);
  ASSERT_EQ(w.size(), 12000u);
  for (size_t i = 0; i < w.size(); ++i) ASSERT_EQ(w[i], static_cast<double>(x[6000 + i])) << i;
}

TEST(ProfileAudio, ReadsAnyRateAndChannelCountTo12kHzMonoAndFailsCleanly) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir / "stereo.flac").string();
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 2;
  info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  // 1.5 s of a 440 Hz tone, 0.6 on the left, 0.2 on the right: mono 0.4.
  std::vector<float> frames(2 * 66150);
  for (size_t i = 0; i < 66150; ++i) {
    const float s = static_cast<float>(std::sin(2.0 * PI * 440.0 * static_cast<double>(i) / 44100.0));
    frames[2 * i] = 0.6f * s;
    frames[2 * i + 1] = 0.2f * s;
  }
  ASSERT_EQ(sf_writef_float(f, frames.data(), 66150), 66150);
  sf_close(f);

  std::vector<float> x;
  std::string error;
  ASSERT_EQ(profile_read_audio(path.c_str(), &x, &error), 1) << error;
  EXPECT_NEAR(static_cast<double>(x.size()), 18000.0, 2.0);
  const std::vector<double> mid(x.begin() + 3000, x.begin() + 15000);
  const ProfileMeasures m = profile_measure_steady(mid, 40.0);
  EXPECT_NEAR(m.centroid_hz, 440.0, 1.0);
  EXPECT_NEAR(m.rms * std::sqrt(2.0), 0.4, 0.004);

  // Written back as 16-bit WAV and read again: the same signal to 16 bits.
  const std::string wav = (dir / "back.wav").string();
  ASSERT_EQ(profile_write_wav16(wav.c_str(), x, &error), 1) << error;
  std::vector<float> y;
  ASSERT_EQ(profile_read_audio(wav.c_str(), &y, &error), 1) << error;
  ASSERT_EQ(y.size(), x.size());
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1.0 / 32767.0) << i;

  // What a failure leaves: 0, an empty signal and a reason.
  x.assign(5, 1.0f);
  error.clear();
  EXPECT_EQ(profile_read_audio((dir / "missing.wav").c_str(), &x, &error), 0);
  EXPECT_TRUE(x.empty());
  EXPECT_NE(error.find("missing.wav"), std::string::npos);
  const std::string junk = (dir / "junk.wav").string();
  test_support::write_text(junk, "not a sound file at all");
  EXPECT_EQ(profile_read_audio(junk.c_str(), &x, &error), 0);
  EXPECT_TRUE(x.empty());
  EXPECT_EQ(profile_write_wav16((dir / "no" / "such.wav").c_str(), y, &error), 0);
}

TEST(ProfileSpectrogram, DrawsOneColumnPerInputSideBySide) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<float> a = to_float(pulse_train(30.0, 0.01, {0.5}, 2.0, 5));
  const std::vector<float> b = to_float(pulse_train(60.0, 0.01, {0.5}, 1.0, 6));
  const ProfileTrack ta = profile_track_firing(a, ProfileTrackOptions{});
  const std::string one = (dir / "one.png").string();
  const std::string two = (dir / "two.png").string();
  std::string error;
  ASSERT_EQ(profile_write_spectrogram_png(one.c_str(), {{"a", &a, &ta}}, &error), 1) << error;
  ASSERT_EQ(profile_write_spectrogram_png(two.c_str(), {{"a", &a, &ta}, {"b", &b, nullptr}}, &error), 1) << error;
  cairo_surface_t* s1 = cairo_image_surface_create_from_png(one.c_str());
  cairo_surface_t* s2 = cairo_image_surface_create_from_png(two.c_str());
  ASSERT_EQ(cairo_surface_status(s1), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(s2), CAIRO_STATUS_SUCCESS);
  // 100 pixels a second: the second column adds about 100 pixels and an axis.
  const int w1 = cairo_image_surface_get_width(s1);
  const int w2 = cairo_image_surface_get_width(s2);
  EXPECT_GT(w1, 200);
  EXPECT_GT(w2 - w1, 100);
  EXPECT_LT(w2 - w1, 200);
  EXPECT_EQ(cairo_image_surface_get_height(s1), cairo_image_surface_get_height(s2));
  cairo_surface_destroy(s1);
  cairo_surface_destroy(s2);
  EXPECT_EQ(profile_write_spectrogram_png(one.c_str(), {}, &error), 0);
  EXPECT_EQ(profile_write_spectrogram_png((dir / "no" / "such.png").c_str(), {{"a", &a, &ta}}, &error), 0);
}

// A pixel of an RGB24 surface as 0xRRGGBB.
uint32_t pixel(cairo_surface_t* s, int x, int y) {
  const unsigned char* p = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + x * 4;
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

double brightness(uint32_t rgb) { return (rgb >> 16) + ((rgb >> 8) & 0xff) + (rgb & 0xff); }

bool greenish(uint32_t rgb) {
  const int r = static_cast<int>(rgb >> 16), g = static_cast<int>((rgb >> 8) & 0xff), b = static_cast<int>(rgb & 0xff);
  return g > 120 && g > r + 60 && g > b + 60;
}

// The colour bar right of the columns is the panels' own scale: a tone at
// -20 dB re full scale is drawn in the colour the bar has an eighth of the way
// down its -10 to -90 dB; the firing-rate legend is there when a track is
// drawn; and a long recording still fits in about 2000 pixels.
TEST(ProfileSpectrogram, TheColourBarIsThePanelsScaleAndTheLegendNamesTheTrack) {
  // 1500 Hz falls on a bin of the upper panel's transform: its peak shows
  // the tone's level undiminished.
  const std::vector<float> sine = to_float(tone(1500.0, 3.0, 0.1));
  const ProfileTrack track = profile_track_firing(to_float(pulse_train(30.0, 0.01, {0.5}, 3.0, 5)),
                                                  ProfileTrackOptions{});
  std::string error;
  std::unique_ptr<cairo_surface_t, SurfaceCloser> with(profile_draw_spectrogram({{"s", &sine, &track}}, &error));
  std::unique_ptr<cairo_surface_t, SurfaceCloser> without(profile_draw_spectrogram({{"s", &sine, nullptr}}, &error));
  ASSERT_NE(with, nullptr) << error;
  ASSERT_NE(without, nullptr) << error;
  cairo_surface_t* pic = without.get();
  const int w = cairo_image_surface_get_width(pic), h = cairo_image_surface_get_height(pic);
  ASSERT_EQ(cairo_image_surface_get_width(with.get()), w);
  ASSERT_EQ(cairo_image_surface_get_height(with.get()), h);

  // The tone: the brightest pixel down the middle of the picture's columns
  // that is not the white background.
  const int mid = w / 3;
  int tone_y = h / 4;
  for (int y = 0; y < h / 2; ++y) {
    const uint32_t c = pixel(pic, mid, y);
    if (c != 0xffffffu && brightness(c) > brightness(pixel(pic, mid, tone_y))) tone_y = y;
  }
  const uint32_t tone_colour = pixel(pic, mid, tone_y);

  // The bar: in the right-most 140 pixels, the longest vertical run of
  // non-white pixels that grow darker downwards, from light to dark.
  int bar_x = -1, bar_top = 0, bar_len = 0;
  for (int x = w - 140; x < w; ++x) {
    int run = 0;
    for (int y = 0; y < h; ++y) {
      const uint32_t c = pixel(pic, x, y);
      if (c == 0xffffffu) {
        run = 0;
      } else if (run > 0 && brightness(c) <= brightness(pixel(pic, x, y - 1))) {
        ++run;
      } else {
        run = 1;
      }
      const bool light_to_dark = run > 1 && brightness(pixel(pic, x, y - run + 1)) - brightness(c) > 600.0;
      if (light_to_dark && run > bar_len) bar_x = x, bar_len = run, bar_top = y - run + 1;
    }
  }
  ASSERT_GE(bar_len, 250) << "no colour bar";
  // Where along the bar the tone's colour is.
  auto distance = [](uint32_t a, uint32_t b) {
    double d = 0.0;
    for (int shift : {0, 8, 16}) d += std::abs(static_cast<double>((a >> shift) & 0xff) - ((b >> shift) & 0xff));
    return d;
  };
  int at = 0;
  for (int y = 0; y < bar_len; ++y) {
    if (distance(pixel(pic, bar_x, bar_top + y), tone_colour) < distance(pixel(pic, bar_x, bar_top + at), tone_colour)) {
      at = y;
    }
  }
  EXPECT_LT(distance(pixel(pic, bar_x, bar_top + at), tone_colour), 6.0) << std::hex << tone_colour;
  EXPECT_NEAR(static_cast<double>(at) / bar_len, (-10.0 - -20.0) / 80.0, 0.01);

  // The legend: green lines in the key only with a track.
  auto green_in_key = [&](cairo_surface_t* s) {
    int n = 0;
    for (int x = w - 140; x < w; ++x) {
      for (int y = h / 2; y < h; ++y) n += greenish(pixel(s, x, y));
    }
    return n;
  };
  EXPECT_GT(green_in_key(with.get()), 20);
  EXPECT_EQ(green_in_key(without.get()), 0);

  // 65 s, as long a recording as a phone makes of a drive.
  const std::vector<float> drive = to_float(pulse_train(30.0, 0.01, {0.5}, 65.0, 7));
  std::unique_ptr<cairo_surface_t, SurfaceCloser> wide(profile_draw_spectrogram({{"d", &drive, nullptr}}, &error));
  ASSERT_NE(wide, nullptr) << error;
  EXPECT_LE(cairo_image_surface_get_width(wide.get()), 2000);
  EXPECT_GT(cairo_image_surface_get_width(wide.get()), 1900);
}

// A recording's name too long for its column (a narrow panel of a short
// recording) is shortened about an ellipsis: it then fits, keeps the name's
// beginning and end, fills most of the width, and is cut between characters
// (a cut inside a two-byte character would leave text cairo refuses). A name
// that fits stays whole; where not even the ellipsis fits, nothing is drawn.
TEST(ProfileSpectrogram, ANameTooLongForItsColumnKeepsItsBeginningAndEndAboutAnEllipsis) {
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8));
  std::unique_ptr<cairo_t, CairoCloser> cr(cairo_create(surface.get()));
  cairo_set_font_size(cr.get(), 13.0);
  auto advance = [&](const std::string& t) {
    cairo_text_extents_t e;
    cairo_text_extents(cr.get(), t.c_str(), &e);
    return e.x_advance;
  };
  const std::string ellipsis = "\u2026";
  for (const std::string name : {"opensfx_27_modern_bus_start.wav", "\u010d\u00e1\u017e\u0159\u00ed\u010d\u00e1\u017e\u0159\u00ed"
                                 "\u010d\u00e1\u017e\u0159\u00ed\u010d\u00e1\u017e\u0159\u00ed_n\u00e1kladn\u00ed.ogg"}) {
    const double width = 0.5 * advance(name);
    const std::string fitted = profile_fit_text(cr.get(), name, width);
    EXPECT_LE(advance(fitted), width) << fitted;
    EXPECT_GT(advance(fitted), width - 2.0 * advance("W")) << fitted;
    const size_t at = fitted.find(ellipsis);
    ASSERT_NE(at, std::string::npos) << fitted;
    const std::string head = fitted.substr(0, at), tail = fitted.substr(at + ellipsis.size());
    EXPECT_TRUE(name.starts_with(head) && name.ends_with(tail)) << fitted;
    EXPECT_FALSE(head.empty() || tail.empty()) << fitted;
    EXPECT_EQ(cairo_status(cr.get()), CAIRO_STATUS_SUCCESS) << fitted;
    EXPECT_EQ(profile_fit_text(cr.get(), name, advance(name)), name);
    EXPECT_EQ(profile_fit_text(cr.get(), name, 0.5 * advance(ellipsis)), "");
  }
}

}  // namespace
