// SPDX-License-Identifier: MIT
// Grain banks cut from recordings: the project's own renders, whose firing
// times and speeds are known exactly, imported back; the real fixtures
// imported into banks that pass the grain checks and the renderer's level
// rules; the source text in the committed file's form; the input syntax.
#include "profile_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine_banks.h"
#include "engine_sound.h"
#include "profile_analysis.h"
#include "recording_files.h"
#include "temp_dir.h"
#include "wav_writer.h"

namespace {

// A render of the synthesiser with the true moment and speed of every firing
// event: an event is the call in which grains start (the voice cursor moves).
struct KnownRender {
  std::vector<int16_t> pcm;
  std::vector<size_t> firings;
  std::vector<double> rpm;
};

// The engine started at 576 rpm; after `idle` samples the speed follows
// `speed(n)` (pushed every 512 samples, as the audio thread pushes it).
template <typename Speed>
KnownRender render_known(size_t total, size_t idle, Speed speed) {
  KnownRender r;
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  for (size_t n = 0; n < total; ++n) {
    if (n >= idle && (n - idle) % 512 == 0) engine_set_rpm(&e, static_cast<float>(speed(n)));
    // The effective speed of this call, as the synthesiser works it out.
    double effective = e.rpm;
    if (e.state == ENGINE_STARTING) {
      const double q = std::min(1.0, static_cast<double>(e.state_samples) / 31199.998046875);
      effective = q * 76.0 + 500.0;
    }
    const int32_t cursor = e.voice_cursor;
    r.pcm.push_back(engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)));
    if (e.voice_cursor != cursor) {
      r.firings.push_back(n);
      r.rpm.push_back(effective);
    }
  }
  return r;
}

ImportRecording import_render(const KnownRender& r, const test_support::TempDir& dir, const std::string& name) {
  const std::string path = (dir / name).string();
  EXPECT_EQ(wav_write_mono16(path.c_str(), r.pcm.data(), static_cast<int32_t>(r.pcm.size()), 12000), 1);
  ImportInput input;
  std::string error;
  EXPECT_EQ(import_parse_input(path, &input, &error), 1) << error;
  ImportRecording rec;
  EXPECT_EQ(import_read_recording(input, ImportOptions{}, &rec, &error), 1) << error;
  return rec;
}

// |mean of exp(2 pi i phase)| over phases given in cycles.
double phase_coherence(const std::vector<double>& phases) {
  double re = 0.0, im = 0.0;
  for (double p : phases) {
    re += std::cos(2.0 * M_PI * p);
    im += std::sin(2.0 * M_PI * p);
  }
  return phases.empty() ? 0.0 : std::hypot(re, im) / static_cast<double>(phases.size());
}

// Every event found lies within 1 ms of a true firing at a speed within 2 %
// of the true one, and every true firing loud enough to hear (after `from`)
// is found.
void expect_events_match(const KnownRender& truth, const ImportRecording& rec, size_t from, const char* what) {
  ASSERT_FALSE(rec.events.empty());
  double worst_ms = 0.0, worst_rpm = 0.0, sum_ms = 0.0;
  for (size_t i = 0; i < rec.events.size(); ++i) {
    const size_t at = rec.events[i];
    // The nearest true firing.
    const size_t next = static_cast<size_t>(std::lower_bound(truth.firings.begin(), truth.firings.end(), at) -
                                            truth.firings.begin());
    size_t best = std::min(next, truth.firings.size() - 1);
    auto distance = [&](size_t k) { return std::fabs(static_cast<double>(at) - static_cast<double>(truth.firings[k])); };
    if (next > 0 && distance(next - 1) < distance(best)) best = next - 1;
    const double ms = distance(best) / 12.0;
    const double rpm_off = std::fabs(rec.event_rpm[i] / truth.rpm[best] - 1.0);
    sum_ms += ms;
    worst_ms = std::max(worst_ms, ms);
    worst_rpm = std::max(worst_rpm, rpm_off);
    EXPECT_LE(ms, 1.0) << what << ": event at sample " << at << ", true firing at " << truth.firings[best];
    EXPECT_LE(rpm_off, 0.02) << what << ": event at sample " << at << " reads " << rec.event_rpm[i]
                             << " rpm, true " << truth.rpm[best];
  }
  size_t missed = 0, heard = 0;
  for (size_t f : truth.firings) {
    if (f < from || f + 400 > truth.pcm.size()) continue;
    ++heard;
    const bool found = std::any_of(rec.events.begin(), rec.events.end(), [&](size_t e) {
      return std::fabs(static_cast<double>(e) - static_cast<double>(f)) <= 12.0;
    });
    if (!found) ++missed;
  }
  EXPECT_EQ(missed, 0u) << what << ": " << missed << " of " << heard << " true firings not found";
  // One event per firing, each at the same point of its firing cycle: the
  // phase coherence of the events against the true cycles (1 when every
  // event lies at one phase, near 0 for events at random phases).
  size_t events_heard = 0;
  std::vector<double> phases;
  for (size_t at : rec.events) {
    // A cycle runs from a firing to the next; an event up to 1 ms early
    // belongs to the firing after it.
    const size_t k = static_cast<size_t>(std::upper_bound(truth.firings.begin(), truth.firings.end(), at + 12) -
                                         truth.firings.begin());
    if (k == 0 || k >= truth.firings.size() || truth.firings[k - 1] < from) continue;
    ++events_heard;
    const double cycle = static_cast<double>(truth.firings[k] - truth.firings[k - 1]);
    phases.push_back((static_cast<double>(at) - static_cast<double>(truth.firings[k - 1])) / cycle);
  }
  const double coherence = phase_coherence(phases);
  EXPECT_GE(coherence, 0.99) << what;
  EXPECT_LE(events_heard, heard + 1) << what << ": more events than firings";
  std::printf("%s: %zu events found, %zu true firings heard, %zu missed; timing mean %.3f ms, worst %.3f ms; "
              "speed worst %.2f %%; phase coherence %.3f\n",
              what, rec.events.size(), heard, missed, sum_ms / static_cast<double>(rec.events.size()), worst_ms,
              100.0 * worst_rpm, coherence);
}

TEST(ImportOwnRender, IdleFiringsAndSpeedAreFoundWhereTheSynthesiserPutThem) {
  test_support::TempDir dir;
  const KnownRender truth = render_known(96000, 96000, [](size_t) { return 576.0; });
  const ImportRecording rec = import_render(truth, dir, "idle.wav");
  // The start-up fades in over 0.78 s: from 1 s on every firing is heard.
  expect_events_match(truth, rec, 12000, "idle render");
}

TEST(ImportOwnRender, SweepFiringsAndSpeedAreFoundWhereTheSynthesiserPutThem) {
  test_support::TempDir dir;
  // The preview's speed, held at 480 rpm for 1 s after it: the track's
  // frames are 0.4 s long, so within 0.2 s of a recording's end they see
  // only what came before, and a ramp right up to the end would read late.
  const KnownRender truth = render_known(IMPORT_PREVIEW_SAMPLES + 12000, IMPORT_PREVIEW_IDLE,
                                         [](size_t n) { return import_preview_rpm(n); });
  const ImportRecording rec = import_render(truth, dir, "sweep.wav");
  expect_events_match(truth, rec, 12000, "480-2200-480 rpm sweep");
  // And it makes a profile.
  std::string error;
  ImportProfile profile;
  EXPECT_EQ(import_build_profile({rec}, &profile, &error), 1) << error;
}

// ---------------------------------------------------------------------------
// The committed real recordings

std::vector<ImportRecording> read_fixtures() {
  std::vector<ImportRecording> recs;
  const ImportOptions options;  // no hints: the speeds as tracked
  for (const char* name : {"opensfx_25_truck_pull_away.wav", "opensfx_27_modern_bus_start.wav"}) {
    ImportInput input;
    std::string error;
    EXPECT_EQ(import_parse_input(std::string(PROFILE_FIXTURES) + "/" + name, &input, &error), 1) << error;
    ImportRecording rec;
    EXPECT_EQ(import_read_recording(input, options, &rec, &error), 1) << error;
    recs.push_back(std::move(rec));
  }
  return recs;
}

double rms(const std::vector<int8_t>& g) {
  double e = 0.0;
  for (int8_t v : g) e += static_cast<double>(v) * v;
  return std::sqrt(e / static_cast<double>(g.size()));
}

// The synthesiser on imported banks, started and sent to a steady speed.
void start_steady(EngineSound* e, const ImportBanks& banks, float rpm) {
  engine_init(e);
  engine_set_banks(e, banks.table);
  engine_set_rpm(e, rpm);
  engine_set_running(e, 1);
}

// One event per firing at the same point of each cycle, where the truth is
// not known: each interval between events in firing periods of the tracked
// rate is one period (hardly any under 0.8), and the events' phases, advanced by
// the track, stay together (the phase coherence of the intervals).
TEST(ImportFixtures, OneEventPerFiringAtTheSamePhaseOfEachCycle) {
  for (const ImportRecording& rec : read_fixtures()) {
    SCOPED_TRACE(rec.input.path);
    std::vector<double> phases;
    size_t short_intervals = 0;
    for (size_t k = 1; k < rec.events.size(); ++k) {
      const double t = 0.5 * static_cast<double>(rec.events[k] + rec.events[k - 1]) / PROFILE_RATE;
      const double periods =
          static_cast<double>(rec.events[k] - rec.events[k - 1]) * import_rate_at(rec, t) / PROFILE_RATE;
      if (periods < 0.8) ++short_intervals;
      phases.push_back(periods);
    }
    const double coherence = phase_coherence(phases);
    const double short_share = static_cast<double>(short_intervals) / static_cast<double>(phases.size());
    std::printf("%s: %zu events, phase coherence of the intervals %.3f, %.1f %% under 0.8 periods\n",
                rec.input.path.c_str(), rec.events.size(), coherence, 100.0 * short_share);
    // Onsets found one by one, at the highest peaks, gave 0.36-0.37 and
    // 40-42 % here.
    EXPECT_GE(coherence, 0.6);
    EXPECT_LE(short_share, 0.1);
  }
}

TEST(ImportFixtures, BanksHaveCleanEdgesNoDcDistinctGrainsAndTheRendererLevels) {
  const std::vector<ImportRecording> recs = read_fixtures();
  ImportProfile profile;
  std::string error;
  ASSERT_EQ(import_build_profile(recs, &profile, &error), 1) << error;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      SCOPED_TRACE(engine_bank_names[layer][band]);
      double worst_corr = 0.0;
      std::vector<double> levels;
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const std::vector<int8_t>& g = profile.grains[layer][band][k];
        ASSERT_EQ(static_cast<int>(g.size()), import_grain_length(band));
        int peak = 0, tail = 0;
        long sum = 0;
        for (size_t i = 0; i < g.size(); ++i) {
          peak = std::max(peak, std::abs(static_cast<int>(g[i])));
          if (i + 12 >= g.size()) tail = std::max(tail, std::abs(static_cast<int>(g[i])));
          sum += g[i];
        }
        EXPECT_LE(std::abs(g.front()), 1) << "grain " << k;
        EXPECT_LE(std::abs(g.back()), 1) << "grain " << k;
        // The last millisecond faded below a tenth of the peak (give or take
        // one step of the rounding).
        EXPECT_LE(tail, 0.1 * peak + 1.0) << "grain " << k;
        EXPECT_LE(std::fabs(static_cast<double>(sum) / static_cast<double>(g.size())), 0.01 * rms(g)) << "grain " << k;
        levels.push_back(rms(g));
        for (int j = k + 1; j < GRAINS_PER_BANK; ++j) {
          const std::vector<int8_t>& h = profile.grains[layer][band][j];
          double xy = 0.0, xx = 0.0, yy = 0.0;
          for (size_t i = 0; i < g.size(); ++i) {
            xy += static_cast<double>(g[i]) * h[i];
            xx += static_cast<double>(g[i]) * g[i];
            yy += static_cast<double>(h[i]) * h[i];
          }
          worst_corr = std::max(worst_corr, std::fabs(xy) / std::sqrt(xx * yy));
        }
      }
      EXPECT_LT(worst_corr, 0.98);
      // The engine's own variation kept: the grains' levels spread as the
      // firings' do (levelling them towards the bank's median left a spread
      // of about 0.6 dB).
      double mean_db = 0.0, var_db = 0.0;
      for (double l : levels) ASSERT_GT(l, 0.0) << "a silent grain";
      for (double l : levels) mean_db += 20.0 * std::log10(l) / GRAINS_PER_BANK;
      for (double l : levels) var_db += std::pow(20.0 * std::log10(l) - mean_db, 2) / GRAINS_PER_BANK;
      EXPECT_GE(std::sqrt(var_db), 1.5);
      std::printf("%-26s max |corr| %.3f  level spread %.2f dB  %s\n", engine_bank_names[layer][band], worst_corr,
                  std::sqrt(var_db), profile.source[layer][band].c_str());
    }
  }
  std::printf("idle file peak %.2f dBFS; loudest steady speed %.2f dBFS at %d rpm\n", profile.idle_peak_dbfs,
              profile.loudest_peak_dbfs, profile.loudest_rpm);
  EXPECT_GE(profile.idle_peak_dbfs, -6.0);
  EXPECT_LE(profile.idle_peak_dbfs, -1.0);
  EXPECT_LT(profile.loudest_peak_dbfs, -0.5);
}

// The imported grains are longer than the default ones (a whole firing
// period of their band and a fade), so more of them sound at once. At
// 2200 rpm and inside both crossfades, where six start at every firing, the
// ring of voices must still let every grain play to its end; and between
// firings no layer falls silent.
TEST(ImportFixtures, LongGrainsPlayToTheirEndAndLeaveNoLayerSilent) {
  ImportProfile profile;
  std::string error;
  ASSERT_EQ(import_build_profile(read_fixtures(), &profile, &error), 1) << error;
  ImportBanks banks;
  import_make_banks(profile, &banks);
  for (const float rpm : {480.0f, 1000.0f, 1500.0f, 2200.0f}) {
    SCOPED_TRACE(rpm);
    EngineSound e;
    start_steady(&e, banks, rpm);
    int dropped = 0, most = 0;
    size_t silent = 0;
    for (int n = 0; n < 3 * 12000; ++n) {
      GrainVoice before[ENGINE_VOICES];
      std::copy(std::begin(e.voices), std::end(e.voices), before);
      engine_generate_sample(&e, ENGINE_SOUND_DT);
      if (n < 12000) continue;  // past the start-up
      int sounding = 0;
      bool layer_sounds[3] = {false, false, false};
      for (int v = 0; v < ENGINE_VOICES; ++v) {
        const GrainVoice& a = before[v];
        const GrainVoice& b = e.voices[v];
        // A voice restarted while its grain had more than one sample to go.
        if (a.active && b.active && b.position < a.position && a.position + 1.0f < a.length) ++dropped;
        if (!b.active) continue;
        ++sounding;
        for (int layer = 0; layer < 3; ++layer) {
          for (int band = 0; band < 3; ++band) {
            const GrainRef* bank = banks.table[layer][band];
            for (int k = 0; k < GRAINS_PER_BANK && !layer_sounds[layer]; ++k) {
              if (b.data == bank[k].data) layer_sounds[layer] = true;
            }
          }
        }
      }
      most = std::max(most, sounding);
      if (!(layer_sounds[0] && layer_sounds[1] && layer_sounds[2])) ++silent;
    }
    std::printf("%.0f rpm: at most %d of %d voices sounding, %d grains cut short, %zu samples with a layer silent\n",
                rpm, most, ENGINE_VOICES, dropped, silent);
    EXPECT_EQ(dropped, 0);
    EXPECT_LT(most, ENGINE_VOICES);
    EXPECT_EQ(silent, 0u);
  }
}

// A steady rumble under a moving engine is not the engine's: replayed at
// every firing, it would make a rate of its own. BODY leaves out the steady
// lines the track reports: a tone inside such a band goes, one beside it
// stays; the truck's rumble is one.
TEST(ImportFixtures, BodyLeavesOutTheSteadyRumbleUnderAMovingEngine) {
  std::vector<float> x(3 * 12000);
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / 12000.0;
    x[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 22.0 * t) + 0.3 * std::sin(2.0 * M_PI * 28.0 * t));
  }
  // Power within 1 Hz of `hz` over the middle second.
  auto level_db = [](const std::vector<float>& body, double hz) {
    const std::vector<double> p = profile_power_spectrum(std::vector<double>(body.begin() + 12000, body.begin() + 24000));
    double e = 1e-30;
    for (size_t k = static_cast<size_t>((hz - 1.0) * 4.0); k <= static_cast<size_t>((hz + 1.0) * 4.0); ++k) e += p[k];
    return 10.0 * std::log10(e);
  };
  const ImportLayers plain = import_split_layers(x);
  const ImportLayers cut = import_split_layers(x, {ProfileBand{20.0, 24.0}});
  EXPECT_LT(level_db(cut.body, 22.0), level_db(plain.body, 22.0) - 40.0);
  EXPECT_NEAR(level_db(cut.body, 28.0), level_db(plain.body, 28.0), 0.1);
  // K and BARK, above 400 Hz, are the same.
  EXPECT_EQ(cut.knock, plain.knock);
  EXPECT_EQ(cut.rasp, plain.rasp);

  const std::vector<ImportRecording> recs = read_fixtures();
  ASSERT_EQ(recs[0].track.steady.size(), 1u);
  EXPECT_TRUE(recs[1].track.steady.empty());
}

// The tone of each fixture imported alone: its banks played steady at the
// speed of each 1 s window of the recording (every 0.5 s) keep the window's
// third-octave balance within 3 dB RMS (the median over the windows). The
// grains summed from different firings did not: the bus came out 3.2 dB off
// (2-4 dB over at 500-630 Hz and at 3-5 kHz).
TEST(ImportFixtures, BanksPlayTheRecordingsThirdOctaveBalance) {
  for (const ImportRecording& rec : read_fixtures()) {
    SCOPED_TRACE(rec.input.path);
    ImportProfile profile;
    std::string error;
    ASSERT_EQ(import_build_profile({rec}, &profile, &error), 1) << error;
    ImportBanks banks;
    import_make_banks(profile, &banks);
    std::vector<double> off;
    for (size_t a = 0; a + 12000 <= rec.x.size(); a += 6000) {
      const double rpm = profile_rpm_from_rate(profile_track_mean_rate(rec.track, a / 12000.0, 1.0), 4);
      if (!(rpm >= ENGINE_RPM_MIN && rpm <= ENGINE_RPM_MAX)) continue;
      const std::vector<double> source(rec.x.begin() + static_cast<std::ptrdiff_t>(a),
                                       rec.x.begin() + static_cast<std::ptrdiff_t>(a + 12000));
      double e = 0.0;
      for (double v : source) e += v * v / 12000.0;
      if (!(std::sqrt(e) > 1e-3)) continue;
      EngineSound engine;
      start_steady(&engine, banks, static_cast<float>(rpm));
      std::vector<double> played;
      for (int n = 0; n < 42000 + 12000; ++n) {
        const float v = engine_generate_sample(&engine, ENGINE_SOUND_DT);
        if (n >= 42000) played.push_back(v);  // past the start-up and the way to the speed
      }
      const std::vector<double> ls = profile_third_octave_levels(source), lp = profile_third_octave_levels(played);
      double sum = 0.0;
      for (size_t k = 0; k < ls.size(); ++k) sum += (ls[k] - lp[k]) * (ls[k] - lp[k]);
      off.push_back(std::sqrt(sum / static_cast<double>(ls.size())));
    }
    ASSERT_GE(off.size(), 3u);
    std::sort(off.begin(), off.end());
    const double median = off.size() % 2 ? off[off.size() / 2] : 0.5 * (off[off.size() / 2 - 1] + off[off.size() / 2]);
    std::printf("%s: third-octave levels %.2f dB RMS from the recording (median of %zu windows)\n",
                rec.input.path.c_str(), median, off.size());
    EXPECT_LE(median, 3.0);
  }
}

TEST(ImportFixtures, PreviewPlaysTheNewBanksAndMatchesTheRunTimeSynthesiser) {
  const std::vector<ImportRecording> recs = read_fixtures();
  ImportProfile profile;
  std::string error;
  ASSERT_EQ(import_build_profile(recs, &profile, &error), 1) << error;
  ImportBanks banks;
  import_make_banks(profile, &banks);
  const std::vector<int16_t> preview = import_render_preview(banks);
  ASSERT_EQ(preview.size(), IMPORT_PREVIEW_SAMPLES);
  // Its idle part is the renderer's file with these banks; it differs from
  // the compiled-in banks' file.
  EngineSound own;
  engine_init(&own);
  engine_set_rpm(&own, 576.0f);
  engine_set_running(&own, 1);
  size_t differ = 0;
  for (int n = 0; n < IMPORT_PREVIEW_IDLE; ++n) {
    differ += engine_sample_s16(engine_generate_sample(&own, ENGINE_SOUND_DT)) != preview[static_cast<size_t>(n)];
  }
  EXPECT_GT(differ, 40000u);
  int peak = 0;
  for (int16_t s : preview) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_LT(peak, 32767);
}

// ---------------------------------------------------------------------------
// The source text

// ---------------------------------------------------------------------------
// What is not an engine

// Noise of a given colour, 4 s at 12000 Hz: white, pink (Paul Kellet's
// filter) or brown (integrated white, leaking), scaled to a peak of 0.5.
std::vector<int16_t> coloured_noise(const std::string& colour) {
  uint32_t state = 0x2545F491u;
  auto white = [&] { return recording_files::white_noise(&state); };
  std::vector<double> x(48000);
  double b[7] = {0, 0, 0, 0, 0, 0, 0}, brown = 0.0;
  for (double& v : x) {
    const double w = white();
    if (colour == "white") {
      v = w;
    } else if (colour == "pink") {
      b[0] = 0.99886 * b[0] + w * 0.0555179;
      b[1] = 0.99332 * b[1] + w * 0.0750759;
      b[2] = 0.96900 * b[2] + w * 0.1538520;
      b[3] = 0.86650 * b[3] + w * 0.3104856;
      b[4] = 0.55000 * b[4] + w * 0.5329522;
      b[5] = -0.7616 * b[5] - w * 0.0168980;
      v = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
      b[6] = w * 0.115926;
    } else {
      brown = 0.998 * brown + 0.05 * w;
      v = brown;
    }
  }
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> pcm;
  for (double v : x) pcm.push_back(static_cast<int16_t>(std::lround(v / peak * 0.5 * 32767.0)));
  return pcm;
}

// An engine with a quiet top: 6 s firing 40 times a second (1200 rpm),
// each firing a thump near 120 Hz and a knock at 900 Hz with noise in it, its
// level varying, nothing above 2.5 kHz but 16-bit rounding.
std::vector<int16_t> quiet_topped_engine() {
  uint32_t state = 0x9E3779B9u;
  std::vector<double> x(72000, 0.0);
  for (int k = 0;; ++k) {
    const double t = (k + 0.02 * recording_files::white_noise(&state)) / 40.0;
    const size_t at = static_cast<size_t>(std::max(0.0, t) * 12000);
    if (at >= x.size()) break;
    const double level = 1.0 + 0.2 * recording_files::white_noise(&state);
    const double thump = 120.0 * (1.0 + 0.15 * recording_files::white_noise(&state));
    const double phase = M_PI * recording_files::white_noise(&state);
    for (size_t i = 0; i < 300 && at + i < x.size(); ++i) {
      const double u = static_cast<double>(i) / 12000;
      x[at + i] += level * (std::exp(-u / 0.008) * std::sin(2.0 * M_PI * thump * u + phase) +
                            std::exp(-u / 0.003) * (0.4 * std::sin(2.0 * M_PI * 900.0 * u) +
                                                    0.4 * recording_files::white_noise(&state)));
    }
  }
  x = profile_bandstop(x, 2500.0, 6000.0);
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> pcm;
  for (double v : x) pcm.push_back(static_cast<int16_t>(std::lround(v / peak * 0.5 * 32767.0)));
  return pcm;
}

// The power of `x` from 3 to 5 kHz against all of it, dB.
double treble_share_db(const std::vector<double>& x) {
  const std::vector<double> p = profile_power_spectrum(x);  // 0.25 Hz bins
  double treble = 1e-30, all = 1e-30;
  for (size_t i = 0; i < p.size(); ++i) {
    all += p[i];
    if (i >= 3000 * 4 && i < 5000 * 4) treble += p[i];
  }
  return 10.0 * std::log10(treble / all);
}

// What the grains add where an engine is quiet: the knock's transient gain
// spreads the knock's band upwards, and rounding to 8 bits adds its own
// floor; both filled this engine's empty top to 34 dB under the whole. The
// top is brought down from there (cut by the band's tone, and the rounding
// shaped like the band's sound over the whole grain: with the error fed back
// sample by sample and faded out with the grain, the top stood at -38.8 dB).
TEST(ImportTone, WhatTheGrainsAddToAnEmptyTopIsTakenDown) {
  test_support::TempDir dir;
  const std::string path = (dir / "quiet_top.wav").string();
  const std::vector<int16_t> pcm = quiet_topped_engine();
  ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
  ImportInput input;
  ImportRecording rec;
  ImportProfile profile;
  std::string error;
  ASSERT_EQ(import_parse_input(path + "@1200", &input, &error), 1) << error;
  ASSERT_EQ(import_read_recording(input, ImportOptions{}, &rec, &error), 1) << error;
  ASSERT_EQ(import_build_profile({rec}, &profile, &error), 1) << error;
  ImportBanks banks;
  import_make_banks(profile, &banks);
  EngineSound e;
  start_steady(&e, banks, 1200.0f);
  std::vector<double> played;
  for (int n = 0; n < 42000 + 24000; ++n) {
    const float v = engine_generate_sample(&e, ENGINE_SOUND_DT);
    if (n >= 42000) played.push_back(v);
  }
  const double source = treble_share_db(std::vector<double>(rec.x.begin() + 12000, rec.x.begin() + 36000));
  const double render = treble_share_db(played);
  std::printf("3-5 kHz against the whole: recording %.1f dB, imported %.1f dB\n", source, render);
  EXPECT_LE(render, -40.0);
}

// An engine whose sharpest firings pulse hardest: 10 s firing 40 times a
// second (1200 rpm) over a steady hiss, each firing a thump near 120 Hz and
// a short knock of noise whose level varies from firing to firing over a
// wide range (a factor of e either way of its median, and beyond). The
// loudest knocks start the most sharply, so a bank of each run's sharpest
// firings holds mostly loud ones.
std::vector<int16_t> sharp_knocking_engine() {
  uint32_t state = 0x2545F491u;
  std::vector<double> x(120000, 0.0);
  for (double& v : x) v = 0.15 * recording_files::white_noise(&state);
  for (int k = 0;; ++k) {
    const double t = (k + 0.02 * recording_files::white_noise(&state)) / 40.0;
    const size_t at = static_cast<size_t>(std::max(0.0, t) * 12000);
    if (at >= x.size()) break;
    const double spread = recording_files::white_noise(&state) + recording_files::white_noise(&state) +
                          recording_files::white_noise(&state);
    const double knock = 0.3 * std::exp(0.5 * spread);
    const double phase = M_PI * recording_files::white_noise(&state);
    for (size_t i = 0; i < 300 && at + i < x.size(); ++i) {
      const double u = static_cast<double>(i) / 12000;
      x[at + i] += std::exp(-u / 0.008) * std::sin(2.0 * M_PI * 120.0 * u + phase) +
                   knock * std::exp(-u / 0.002) * recording_files::white_noise(&state);
    }
  }
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  std::vector<int16_t> pcm;
  for (double v : x) pcm.push_back(static_cast<int16_t>(std::lround(v / peak * 0.5 * 32767.0)));
  return pcm;
}

// Each run of a band's firings gives the bank its sharpest firing, the one
// placed most surely on its onset; where the sharpest are also the ones
// that pulse hardest, the bank must still pulse as the engine does: the
// depth of the render's modulation at the firing rate above 300 Hz stays
// within 0.15 of the recording's (the median over 1 s windows of each).
// With every run's sharpest firing it came out 0.51 against the
// recording's 0.29 on this engine.
TEST(ImportChoice, ABankOfTheSharpestFiringsPulsesNoHarderThanTheEngine) {
  test_support::TempDir dir;
  const std::string path = (dir / "sharp_knocks.wav").string();
  const std::vector<int16_t> pcm = sharp_knocking_engine();
  ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
  ImportInput input;
  ImportRecording rec;
  std::string error;
  ASSERT_EQ(import_parse_input(path + "@1200", &input, &error), 1) << error;
  ASSERT_EQ(import_read_recording(input, ImportOptions{}, &rec, &error), 1) << error;
  ImportProfile profile;
  ASSERT_EQ(import_build_profile({rec}, &profile, &error), 1) << error;
  ImportBanks banks;
  import_make_banks(profile, &banks);
  EngineSound e;
  start_steady(&e, banks, 1200.0f);
  std::vector<double> played;
  for (int n = 0; n < 42000 + 8 * 12000; ++n) {
    const float v = engine_generate_sample(&e, ENGINE_SOUND_DT);
    if (n >= 42000) played.push_back(v);
  }
  std::vector<double> source, render;
  for (double t = 0.5; t + 1.0 <= 9.5; t += 0.5) {
    source.push_back(profile_measure_window(rec.x, t, 1.0, rec.track).depth_hp300);
  }
  for (size_t a = 0; a + 12000 <= played.size(); a += 6000) {
    const std::vector<double> w(played.begin() + static_cast<std::ptrdiff_t>(a),
                                played.begin() + static_cast<std::ptrdiff_t>(a + 12000));
    render.push_back(profile_measure_steady(w, 40.0).depth_hp300);
  }
  std::sort(source.begin(), source.end());
  std::sort(render.begin(), render.end());
  const double s = source[source.size() / 2], r = render[render.size() / 2];
  std::printf("depth above 300 Hz: recording %.2f, imported %.2f\n", s, r);
  EXPECT_LE(r, s + 0.15);
}

// An uneven six-cylinder engine, 4 s firing at 90 per second: in each
// crank revolution (three firings) the firings come at 0, 0.28 and 0.62 of
// it, at levels 1, 0.8 and 0.9, each a short knock and a low thump. Its
// crank rate's lines (30 Hz apart) outweigh the firing harmonics.
std::vector<int16_t> uneven_six() {
  constexpr double FIRING_HZ = 90.0;
  const double place[3] = {0.0, 0.28, 0.62}, level[3] = {1.0, 0.8, 0.9}, knock_hz[3] = {700.0, 1100.0, 900.0};
  uint32_t state = 0x2545F491u;
  std::vector<double> x(48000, 0.0);
  for (int k = 0;; ++k) {
    const double revolution = 3.0 / FIRING_HZ;
    const double t = (k / 3 + place[k % 3]) * revolution + 0.003 * recording_files::white_noise(&state) / FIRING_HZ;
    const size_t at = static_cast<size_t>(std::max(0.0, t) * 12000);
    if (at >= x.size()) break;
    for (size_t i = 0; i < 360 && at + i < x.size(); ++i) {
      const double u = static_cast<double>(i) / 12000;
      const double knock =
          0.5 * std::sin(2.0 * M_PI * knock_hz[k % 3] * u) + 0.3 * recording_files::white_noise(&state);
      x[at + i] += level[k % 3] * (std::exp(-u / 0.004) * knock + 0.6 * std::exp(-u / 0.008) * std::sin(2.0 * M_PI * 120.0 * u));
    }
  }
  std::vector<int16_t> pcm;
  for (double v : x) {
    const double s = std::clamp(0.35 * v + 0.01 * recording_files::white_noise(&state), -1.0, 1.0);
    pcm.push_back(static_cast<int16_t>(std::lround(s * 32767.0)));
  }
  return pcm;
}

// Regular impacts over a rumble, 6 s: a wheel rattling over joints 12.5
// times a second (each a short knock, a little early or late, some louder
// than others) over a low rumble of brown noise.
std::vector<int16_t> rattle_over_a_rumble() {
  constexpr double IMPACT_HZ = 12.5;
  uint32_t state = 0x6C8E9CF5u;
  std::vector<double> x(72000, 0.0);
  double rumble = 0.0;
  for (double& v : x) {
    rumble = 0.995 * rumble + 0.05 * recording_files::white_noise(&state);
    v = 0.5 * rumble;
  }
  for (int k = 0;; ++k) {
    const double t = (k + 0.03 * recording_files::white_noise(&state)) / IMPACT_HZ;
    const size_t at = static_cast<size_t>(std::max(0.0, t) * 12000);
    if (at >= x.size()) break;
    const double level = 0.8 + 0.2 * recording_files::white_noise(&state);
    for (size_t i = 0; i < 600 && at + i < x.size(); ++i) {
      const double u = static_cast<double>(i) / 12000;
      x[at + i] += level * std::exp(-u / 0.004) *
                   (0.6 * std::sin(2.0 * M_PI * 850.0 * u) + 0.4 * recording_files::white_noise(&state)) +
                   level * std::exp(-u / 0.012) * std::sin(2.0 * M_PI * 70.0 * u);
    }
  }
  std::vector<int16_t> pcm;
  for (double v : x) pcm.push_back(static_cast<int16_t>(std::lround(std::clamp(0.3 * v, -1.0, 1.0) * 32767.0)));
  return pcm;
}

// A held note, 6 s: a horn's tone gliding from 115 to 125 Hz, its
// harmonics up to 5 kHz at levels falling from the fourth, each at a phase
// of its own, over a little noise.
std::vector<int16_t> held_note() {
  uint32_t state = 0x1B873593u;
  double phase_of[44];
  for (double& p : phase_of) p = M_PI * recording_files::white_noise(&state);
  std::vector<int16_t> pcm;
  double phase = 0.0;  // of the fundamental, in cycles
  for (size_t i = 0; i < 72000; ++i) {
    const double f0 = 115.0 + 10.0 * static_cast<double>(i) / 72000;
    phase += f0 / 12000;
    double v = 0.0;
    for (int k = 1; k <= 43; ++k) {
      v += std::min(1.0, 4.0 / k) * std::sin(2.0 * M_PI * k * phase + phase_of[k]);
    }
    pcm.push_back(static_cast<int16_t>(std::lround((0.06 * v + 0.01 * recording_files::white_noise(&state)) * 32767.0)));
  }
  return pcm;
}

// A tune over a drone, 6 s: a drone at 103.8 Hz, its harmonics up to
// 5.5 kHz, and over it a melody of single notes (587-988 Hz, each held
// 0.28-0.55 s, legato, no two alike in length, so that no beat forms),
// their treble harmonics the stronger, over a little noise. The drone's
// lines stand clear at the rate the track finds; the melody's treble
// follows none of it, so it does not repeat one drone period on.
std::vector<int16_t> tune_over_a_drone() {
  constexpr double DRONE_HZ = 103.83;
  const double note_hz[] = {587.33, 698.46, 783.99, 880.0,  783.99, 698.46, 987.77, 880.0,
                            587.33, 698.46, 783.99, 587.33, 880.0,  987.77, 783.99, 698.46};
  const double note_s[] = {0.31, 0.47, 0.38, 0.55, 0.29, 0.43, 0.36, 0.51, 0.33, 0.45, 0.39, 0.28, 0.49, 0.35, 0.42, 0.37};
  constexpr int NOTES = 16;
  uint32_t state = 0x9E3779B9u;
  double drone_phase_of[40], note_phase_of[9];
  for (double& p : drone_phase_of) p = M_PI * recording_files::white_noise(&state);
  for (double& p : note_phase_of) p = M_PI * recording_files::white_noise(&state);
  std::vector<int16_t> pcm;
  double drone = 0.0, melody = 0.0;  // phases, in cycles
  int note = 0;
  double note_end_s = note_s[0];
  for (size_t i = 0; i < 72000; ++i) {
    const double t = static_cast<double>(i) / 12000;
    while (t >= note_end_s) {
      note = (note + 1) % NOTES;
      note_end_s += note_s[note];
    }
    drone += DRONE_HZ / 12000;
    melody += note_hz[note] / 12000;
    double v = 0.0;
    for (int k = 1; k <= 40 && k * DRONE_HZ < 5500.0; ++k) {
      v += std::min(1.0, 3.0 / k) * std::sin(2.0 * M_PI * k * drone + drone_phase_of[k - 1]);
    }
    for (int k = 1; k <= 9 && k * note_hz[note] < 5500.0; ++k) {
      v += (k >= 3 ? 1.0 : 0.3) * std::sin(2.0 * M_PI * k * melody + note_phase_of[k - 1]);
    }
    pcm.push_back(static_cast<int16_t>(std::lround((0.05 * v + 0.01 * recording_files::white_noise(&state)) * 32767.0)));
  }
  return pcm;
}

// Each is refused with one line that names the file and says why, as not
// an engine: speech (espeak-ng), birdsong, a jackhammer, wind (the last
// three from Debian's openttd-opensfx, SOURCES.md), white, pink and brown
// noise, two whose harmonics by chance reach the engines' faintest
// (sox's brown noise, gravel under a car's tyres from Debian's
// trigger-rally-data, SOURCES.md), and tunes with a steady beat made here,
// whose loudness holds as an engine's does, a rattle made here whose
// knocks stand above its rumble as firings do, but too slowly for an
// engine, a held note made here, whose harmonics are clearer than any
// engine's but whose treble repeats from one period to the next, and a
// tune over a drone made here, whose treble repeats at its notes' own
// periods. The
// engines beside them (the
// fixtures, the project's own renders at idle and at speeds where its
// grains repeat every 32 firings) pass; so does an uneven six whose lines
// stand at its crank rate rather than its firing rate, once its cylinders
// are given (taken for a four, its harmonics are missing).
TEST(ImportNotAnEngine, VoicesBirdsongImpactsWindAndNoiseAreRefusedEnginesPass) {
  test_support::TempDir dir;
  struct Case {
    std::string path;
    const char* why;  // nullptr: an engine
    int cylinders = 4;
  };
  std::vector<Case> cases = {
      {std::string(PROFILE_FIXTURES) + "/speech_espeak.wav", "its loudness comes and goes"},
      {std::string(PROFILE_FIXTURES) + "/opensfx_66_bird.wav", "its loudness comes and goes"},
      {std::string(PROFILE_FIXTURES) + "/opensfx_33_jackhammer.wav", "no firing harmonics"},
      {std::string(PROFILE_FIXTURES) + "/opensfx_52_wind.wav", "no firing harmonics"},
      {std::string(PROFILE_FIXTURES) + "/brown_noise.wav", "noise or impacts"},
      {std::string(PROFILE_FIXTURES) + "/trigger_rally_gravel.wav", "noise or impacts"},
      {std::string(PROFILE_FIXTURES) + "/opensfx_25_truck_pull_away.wav", nullptr},
      {std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav", nullptr},
  };
  for (const char* colour : {"white", "pink", "brown"}) {
    const std::string path = (dir / (std::string(colour) + ".wav")).string();
    const std::vector<int16_t> pcm = coloured_noise(colour);
    ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
    cases.push_back({path, "no firing"});  // no firing pattern, or no harmonics
  }
  for (double beat : {0.4, 0.6}) {
    const std::string path = (dir / ("tune" + std::to_string(cases.size()) + ".wav")).string();
    recording_files::write_sound(path, recording_files::tune_with_a_beat(8.0, beat), 12000, 1);
    cases.push_back({path, "music with a steady beat"});
  }
  {
    const KnownRender idle = render_known(48000, 48000, [](size_t) { return 576.0; });
    const std::string path = (dir / "own.wav").string();
    ASSERT_EQ(wav_write_mono16(path.c_str(), idle.pcm.data(), static_cast<int32_t>(idle.pcm.size()), 12000), 1);
    cases.push_back({path, nullptr});
  }
  {
    const std::string path = (dir / "uneven_six.wav").string();
    const std::vector<int16_t> pcm = uneven_six();
    ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
    cases.push_back({path, "no firing harmonics", 4});
    cases.push_back({path, nullptr, 6});
  }
  {
    const std::string path = (dir / "rattle.wav").string();
    const std::vector<int16_t> pcm = rattle_over_a_rumble();
    ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
    cases.push_back({path, "slower than an engine runs"});
  }
  {
    const std::string path = (dir / "held_note.wav").string();
    const std::vector<int16_t> pcm = held_note();
    ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
    cases.push_back({path, "a held note"});
  }
  {
    const std::string path = (dir / "tune_over_a_drone.wav").string();
    const std::vector<int16_t> pcm = tune_over_a_drone();
    ASSERT_EQ(wav_write_mono16(path.c_str(), pcm.data(), static_cast<int32_t>(pcm.size()), 12000), 1);
    cases.push_back({path, "music or a tonal sound"});
  }
  // 6 s at one speed after the start-up: the same grains every 32 firings
  // (64 in a crossfade), a repetition as steady as a beat, but in firings.
  for (double rpm : {800.0, 1200.0, 1700.0}) {
    const KnownRender own = render_known(108000, 36000, [rpm](size_t) { return rpm; });
    const std::string path = (dir / ("own" + std::to_string(static_cast<int>(rpm)) + ".wav")).string();
    ASSERT_EQ(wav_write_mono16(path.c_str(), own.pcm.data() + 36000, 72000, 12000), 1);
    cases.push_back({path, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + ", " + std::to_string(c.cylinders) + " cylinders");
    ImportInput input;
    std::string error;
    ASSERT_EQ(import_parse_input(c.path, &input, &error), 1) << error;
    ImportRecording rec;
    ImportOptions options;
    options.cylinders = c.cylinders;
    const int ok = import_read_recording(input, options, &rec, &error);
    const ImportBeat beat = import_beat(rec);
    std::printf(
        "%s (%d cylinders): swing %.1f dB, beat %.2f in time, %.2f in firings, treble repeats %.2f, tone %.2f; %s\n",
        c.path.c_str(), c.cylinders, import_loudness_swing_db(rec.x), beat.time, beat.firings,
        import_treble_repeat(rec), import_treble_tone(rec), ok ? "an engine" : error.c_str());
    if (c.why == nullptr) {
      EXPECT_EQ(ok, 1) << error;
      continue;
    }
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ImportSource, CompiledInBanksComeOutAsTheFileTheyWereBuiltFrom) {
  ImportProfile profile;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const GrainRef& g = engine_banks[layer][band][k];
        for (int i = 0; i < g.length; ++i) {
          profile.grains[layer][band][k].push_back(static_cast<int8_t>(g.data[i] ^ GRAIN_KEY));
        }
      }
    }
  }
  std::ifstream in(ES_GRAINS_FILE, std::ios::binary);
  std::stringstream built;
  built << in.rdbuf();
  const std::string text = import_profile_source(profile);
  const std::string from = "#include \"engine_banks.h\"\n";
  ASSERT_NE(built.str().find(from), std::string::npos);
  ASSERT_NE(text.find(from), std::string::npos);
  EXPECT_TRUE(built.str().substr(built.str().find(from)) == text.substr(text.find(from)))
      << "the text differs from " << ES_GRAINS_FILE << " after its header comment";
}

TEST(ImportSource, WrittenThroughATemporaryNameOrNotAtAll) {
  test_support::TempDir dir;
  std::string error;
  EXPECT_EQ(import_write_text((dir / "a.cpp").string(), "text\n", &error), 1) << error;
  EXPECT_EQ(test_support::read_bytes(dir / "a.cpp").size(), 5u);
  EXPECT_EQ(import_write_text((dir / "missing" / "a.cpp").string(), "text\n", &error), 0);
  EXPECT_NE(error.find("missing/a.cpp"), std::string::npos) << error;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// ---------------------------------------------------------------------------
// Inputs

TEST(ImportInputs, SpeedsAfterTheLastAt) {
  struct Case {
    const char* arg;
    int ok;
    const char* path;
    double from, to;
  };
  const Case cases[] = {
      {"truck.wav", 1, "truck.wav", 0, 0},
      {"truck.wav@1000", 1, "truck.wav", 1000, 1000},
      {"truck.wav@800-2400", 1, "truck.wav", 800, 2400},
      {"my@car.wav@2400-800", 1, "my@car.wav", 2400, 800},
      {"truck.wav@100", 1, "truck.wav", 100, 100},
      {"truck.wav@10000", 1, "truck.wav", 10000, 10000},
      {"truck.wav@99", 0, "", 0, 0},
      {"truck.wav@10001", 0, "", 0, 0},
      {"truck.wav@fast", 0, "", 0, 0},
      {"truck.wav@", 0, "", 0, 0},
      {"truck.wav@800-", 0, "", 0, 0},
      {"truck.wav@-800", 0, "", 0, 0},
      {"truck.wav@800-90", 0, "", 0, 0},
      {"truck.wav@nan", 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    ImportInput in;
    std::string error;
    EXPECT_EQ(import_parse_input(c.arg, &in, &error), c.ok) << c.arg;
    if (c.ok) {
      EXPECT_EQ(in.arg, c.arg);
      EXPECT_EQ(in.path, c.path) << c.arg;
      EXPECT_EQ(in.rpm_from, c.from) << c.arg;
      EXPECT_EQ(in.rpm_to, c.to) << c.arg;
    } else {
      EXPECT_NE(error.find("truck.wav: "), std::string::npos) << error;
      EXPECT_NE(error.find("100 to 10000 rpm"), std::string::npos) << error;
    }
  }
}

// One recording imported alone: its profile and the banks the synthesiser
// plays.
void import_alone(const ImportRecording& rec, ImportProfile* profile, ImportBanks* banks) {
  std::string error;
  ASSERT_EQ(import_build_profile({rec}, profile, &error), 1) << error;
  import_make_banks(*profile, banks);
}

// Uniform numbers in [0, 1), the same from the same seed.
struct Uniform {
  uint32_t seed;
  double operator()() {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / 16777216.0;
  }
};

// A made engine at 800 rpm: MADE_FIRINGS firings MADE_PERIOD samples apart,
// the first at sample 1000.
constexpr size_t MADE_PERIOD = 450;
constexpr size_t MADE_FIRINGS = 140;
constexpr size_t made_firing_at(size_t f) { return 1000 + f * MADE_PERIOD; }

// Adds a knock of noise at `at`: 120 samples dying away, alike only when
// drawn from the same seed.
void add_noise_knock(std::vector<float>* x, size_t at, Uniform* uniform) {
  for (size_t i = 0; i < 120; ++i) {
    (*x)[at + i] += static_cast<float>(0.6 * std::exp(-static_cast<double>(i) / 30.0) * ((*uniform)() - 0.5));
  }
}

// The made engine's recording x as the importer has it: an event at each
// of its firings, at 800 rpm, and x split into its layers.
ImportRecording made_recording(const std::vector<float>& x, size_t firings = MADE_FIRINGS) {
  ImportRecording rec;
  for (size_t f = 0; f < firings; ++f) {
    rec.events.push_back(made_firing_at(f));
    rec.event_rpm.push_back(800.0);
    rec.event_strength.push_back(1.0);
  }
  rec.x = x;
  rec.layers = import_split_layers(x);
  return rec;
}

}  // namespace

// The levels a bank's grains are met in, firing after firing, as the
// synthesiser draws them: a bank whose level runs with its index would turn
// the draw into a level pattern every second or fourth firing, heard as a
// line at a half or a quarter of the firing rate. On each fixture's banks, at
// steady speeds in each band and inside both crossfades, the lines of every
// bank's level sequence within 1/32 of the firing rate of a half and a
// quarter of it carry a small share of the sequence's variance (a sequence
// without order would give them about a fifth). Inside the crossfades the
// draw alternates between a bank's two halves, so this holds there only if
// the halves are alike: with the truck's own low-band firings in one half
// and the louder grains lent by the med band in the other, BODY's low bank
// at 1000 rpm put half its level variance at half the rate.
TEST(ImportPlaces, GrainLevelsMetFiringAfterFiringMakeNoLineAtAHalfOrAQuarterOfTheRate) {
  for (const ImportRecording& rec : read_fixtures()) {
    SCOPED_TRACE(rec.input.path);
    ImportProfile profile;
    ImportBanks banks;
    ASSERT_NO_FATAL_FAILURE(import_alone(rec, &profile, &banks));
    for (const float rpm : {800.0f, 1000.0f, 1200.0f, 1500.0f, 1800.0f}) {
      SCOPED_TRACE(rpm);
      EngineSound e;
      start_steady(&e, banks, rpm);
      constexpr size_t FIRINGS = 128;  // whole turns of every index cycle
      std::vector<double> met[ENGINE_LAYERS][ENGINE_BANDS];
      bool full = false;
      for (int n = 0; n < 60 * 12000 && !full; ++n) {
        const int32_t cursor = e.voice_cursor;
        engine_generate_sample(&e, ENGINE_SOUND_DT);
        if (n < 3 * 12000) continue;  // past the start-up and the way to the speed
        for (int32_t c = cursor; c != e.voice_cursor; c = (c + 1) % ENGINE_VOICES) {
          for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
            for (int band = 0; band < ENGINE_BANDS; ++band) {
              for (int k = 0; k < GRAINS_PER_BANK; ++k) {
                if (e.voices[c].data == banks.table[layer][band][k].data) {
                  met[layer][band].push_back(rms(profile.grains[layer][band][static_cast<size_t>(k)]));
                }
              }
            }
          }
        }
        full = met[0][0].size() >= FIRINGS || met[0][1].size() >= FIRINGS || met[0][2].size() >= FIRINGS;
      }
      for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
        for (int band = 0; band < ENGINE_BANDS; ++band) {
          std::vector<double> s = met[layer][band];
          if (s.size() < FIRINGS) continue;
          s.resize(FIRINGS);
          double mean = 0.0, variance = 0.0, patterned = 0.0;
          for (double v : s) mean += v / FIRINGS;
          for (double v : s) variance += (v - mean) * (v - mean);
          for (size_t k = 1; k < FIRINGS; ++k) {
            const double f = static_cast<double>(k) / FIRINGS;
            const double near = std::min({std::fabs(f - 0.25), std::fabs(f - 0.5), std::fabs(f - 0.75)});
            if (near > 1.0 / 32.0 + 1e-9) continue;
            double re = 0.0, im = 0.0;
            for (size_t n = 0; n < FIRINGS; ++n) {
              const double a = 2.0 * M_PI * static_cast<double>(k * n % FIRINGS) / FIRINGS;
              re += (s[n] - mean) * std::cos(a);
              im -= (s[n] - mean) * std::sin(a);
            }
            patterned += (re * re + im * im) / FIRINGS;
          }
          const double share = variance > 0.0 ? patterned / variance : 0.0;
          std::printf("%s %.0f rpm %s: %.3f of the level variance at a half or a quarter of the rate\n",
                      rec.input.path.c_str(), rpm, engine_bank_names[layer][band], share);
          EXPECT_LT(share, 0.05) << engine_bank_names[layer][band];
        }
      }
    }
  }
}

// The exhaust pulse follows the knock by a delay that changes from firing to
// firing (here up to 10 ms, far more than the few samples the knock's own
// onset wanders); the synthesiser plays BODY's grains in any order, so the
// firing harmonics survive only if every BODY grain holds its pulse at the
// same point. How alike the low BODY grains are in shape, each normalised:
// the energy of their mean, 1 for grains all alike.
TEST(ImportGrains, ExhaustPulsesThatLagTheKnockByChangingDelaysLineUpInBody) {
  std::vector<float> x(MADE_FIRINGS * MADE_PERIOD + 2000, 0.0f);
  Uniform uniform{12345u};
  for (size_t f = 0; f < MADE_FIRINGS; ++f) {
    const size_t at = made_firing_at(f);
    const size_t delay = static_cast<size_t>(120.0 * uniform());
    const double level = 0.8 + 0.4 * uniform();
    add_noise_knock(&x, at, &uniform);  // no two knocks alike
    for (size_t i = 0; i < 240; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 240.0);
      x[at + delay + i] += static_cast<float>(0.5 * level * hann * std::sin(2.0 * M_PI * 50.0 * i / 12000.0));
    }
    // and a hum of its own, so that no two firings' BODY grains are alike
    const double phase = 2.0 * M_PI * uniform();
    for (size_t i = 0; i < MADE_PERIOD; ++i) {
      x[at + i] += static_cast<float>(0.1 * std::sin(2.0 * M_PI * 150.0 * i / 12000.0 + phase));
    }
  }
  for (float& v : x) v += static_cast<float>(0.01 * (uniform() - 0.5));
  const ImportRecording rec = made_recording(x);
  ImportProfile profile;
  std::string error;
  ASSERT_EQ(import_build_profile({rec}, &profile, &error), 1) << error;
  // Over the pulse's reach: the grain's pre-roll and the latest pulse.
  constexpr size_t FROM = IMPORT_GRAIN_FADE, TO = IMPORT_GRAIN_FADE + 120 + 240;
  std::vector<double> mean(TO - FROM, 0.0);
  for (const std::vector<int8_t>& g : profile.grains[1][0]) {
    double e = 0.0;
    for (size_t i = FROM; i < TO; ++i) e += static_cast<double>(g[i]) * g[i];
    ASSERT_GT(e, 0.0);
    for (size_t i = FROM; i < TO; ++i) mean[i - FROM] += g[i] / std::sqrt(e) / GRAINS_PER_BANK;
  }
  double alike = 0.0;
  for (double v : mean) alike += v * v;
  std::printf("BODY low: energy of the mean of the normalised grains %.3f\n", alike);
  EXPECT_GT(alike, 0.8);  // 0.60 with BODY moved only as far as the knock (24 samples)
}

// A steady engine whose firings are all but one another (here: one firing,
// looped) has firings in plenty but few distinct ones: once aligned, its
// exhaust pulses match to the sample. Its banks are made of those firings
// again rather than the recording refused for too little material, and each
// grain still sounds as the firing does.
TEST(ImportGrains, AnEngineThatRepeatsOneFiringFillsItsBanksWithIt) {
  std::vector<float> x(MADE_FIRINGS * MADE_PERIOD + 2000, 0.0f);
  for (size_t f = 0; f < MADE_FIRINGS; ++f) {
    const size_t at = made_firing_at(f);
    Uniform same{12345u};  // the same knock every time
    add_noise_knock(&x, at, &same);
    for (size_t i = 0; i < 240; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 240.0);
      x[at + 40 + i] += static_cast<float>(0.5 * hann * std::sin(2.0 * M_PI * 50.0 * i / 12000.0));
    }
  }
  const ImportRecording rec = made_recording(x);
  ImportProfile profile;
  std::string error;
  ASSERT_EQ(import_build_profile({rec}, &profile, &error), 1) << error;
  EXPECT_NE(profile.source[1][0].find("alike"), std::string::npos) << profile.source[1][0];
  for (int layer = 0; layer < 3; ++layer) {
    const std::vector<int8_t>* bank = profile.grains[layer][0];
    for (int k = 0; k < GRAINS_PER_BANK; ++k) {
      const std::vector<int8_t>& g = bank[k];
      ASSERT_EQ(g.size(), bank[0].size());
      double ab = 0.0, aa = 0.0, bb = 0.0;
      for (size_t i = 0; i < g.size(); ++i) {
        ab += static_cast<double>(g[i]) * bank[0][i];
        aa += static_cast<double>(g[i]) * g[i];
        bb += static_cast<double>(bank[0][i]) * bank[0][i];
      }
      EXPECT_GT(ab / std::sqrt(aa * bb), 0.9) << "layer " << layer << ", grain " << k;
    }
  }
}

// A recording with too few distinct firings for a bank is refused, the
// refusal naming it. Where most of its firings are each alike to another, as
// a short loop's are (three firings played over and over, 42 in all), the
// refusal says that it repeats itself and how many firings repeat; five
// firings that never repeat are refused without that.
TEST(ImportGrains, ARecordingShortOfDistinctFiringsIsRefusedSayingWhetherItRepeatsItself) {
  struct Case {
    const char* what;
    size_t distinct, firings;
    const char* says;
  };
  for (const Case& k : {Case{"a loop", 3, 42, "3 different firings in all recordings (64 are needed); the recording "
                                              "repeats itself: its other 39 firings are each alike to one of those"},
                        Case{"no repeats", 5, 5, "5 different firings in all recordings (64 are needed)"}}) {
    std::vector<float> x(made_firing_at(k.firings) + 1000, 0.0f);
    for (size_t f = 0; f < k.firings; ++f) {
      const size_t at = made_firing_at(f), which = f % k.distinct;
      Uniform same{1000u + static_cast<uint32_t>(which)};
      add_noise_knock(&x, at, &same);
      const double hz = 50.0 + 20.0 * static_cast<double>(which);
      for (size_t i = 0; i < 240; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 240.0);
        x[at + 40 + i] += static_cast<float>(0.5 * hann * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / 12000.0));
      }
    }
    ImportRecording rec = made_recording(x, k.firings);
    rec.input.path = "loop.wav";
    ImportProfile profile;
    std::string error;
    ASSERT_EQ(import_build_profile({rec}, &profile, &error), 0) << k.what;
    EXPECT_EQ(error.find("loop.wav: too little distinct material for "), 0u) << k.what << ": " << error;
    EXPECT_TRUE(error.ends_with(k.says)) << k.what << ": " << error;
  }
}

// An engine whose exhaust pulse changes its shape slowly, firing by firing
// (here from a 50 Hz to a 100 Hz burst and back over 48 firings), with a
// knock of noise and a level of its own at every firing: each firing is all
// but the one before it, while the grains the synthesiser meets one after
// another come from anywhere in the recording. BODY's low grains met firing
// after firing along the draw at a steady 800 rpm must be as alike in shape
// (their mean correlation) as the recording's BODY is from one firing to the
// next, within 0.08; and their levels must still differ as the firings' do.
TEST(ImportGrains, BodyGrainsMetOneAfterAnotherAreAsAlikeAsTheRecordingsFirings) {
  std::vector<float> x(MADE_FIRINGS * MADE_PERIOD + 2000, 0.0f);
  Uniform uniform{777u};
  for (size_t f = 0; f < MADE_FIRINGS; ++f) {
    const size_t at = made_firing_at(f);
    const double level = 0.7 + 0.6 * uniform();
    const double mix = 0.5 + 0.5 * std::sin(2.0 * M_PI * static_cast<double>(f) / 48.0);
    add_noise_knock(&x, at, &uniform);
    for (size_t i = 0; i < 240; ++i) {
      const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(i) / 240.0);
      const double t = static_cast<double>(i) / 12000.0;
      const double pulse = (1.0 - mix) * std::sin(2.0 * M_PI * 50.0 * t) + mix * std::sin(2.0 * M_PI * 100.0 * t);
      x[at + 40 + i] += static_cast<float>(0.5 * level * hann * pulse);
    }
  }
  for (float& v : x) v += static_cast<float>(0.01 * (uniform() - 0.5));
  const ImportRecording rec = made_recording(x);
  auto correlation = [](const auto& a, size_t a0, const auto& b, size_t b0, size_t n) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < n; ++i) {
      ab += static_cast<double>(a[a0 + i]) * b[b0 + i];
      aa += static_cast<double>(a[a0 + i]) * a[a0 + i];
      bb += static_cast<double>(b[b0 + i]) * b[b0 + i];
    }
    return ab / std::sqrt(aa * bb);
  };
  double recorded = 0.0;
  for (size_t f = 0; f + 1 < MADE_FIRINGS; ++f) {
    recorded += correlation(rec.layers.body, rec.events[f], rec.layers.body, rec.events[f + 1], MADE_PERIOD) /
                static_cast<double>(MADE_FIRINGS - 1);
  }
  ImportProfile profile;
  ImportBanks banks;
  ASSERT_NO_FATAL_FAILURE(import_alone(rec, &profile, &banks));
  // The low BODY grains the synthesiser plays, in the order it plays them.
  EngineSound e;
  start_steady(&e, banks, 800.0f);
  std::vector<int> met;
  for (int n = 0; n < 20 * 12000 && met.size() < 129; ++n) {
    const int32_t cursor = e.voice_cursor;
    engine_generate_sample(&e, ENGINE_SOUND_DT);
    if (n < 3 * 12000) continue;  // past the start-up
    for (int32_t c = cursor; c != e.voice_cursor; c = (c + 1) % ENGINE_VOICES) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        if (e.voices[c].data == banks.table[1][0][k].data) met.push_back(k);
      }
    }
  }
  ASSERT_EQ(met.size(), 129u);
  const std::vector<int8_t>* bank = profile.grains[1][0];
  double played = 0.0;
  for (size_t n = 0; n + 1 < met.size(); ++n) {
    const std::vector<int8_t>& a = bank[met[n]];
    const std::vector<int8_t>& b = bank[met[n + 1]];
    played += correlation(a, 0, b, 0, a.size()) / static_cast<double>(met.size() - 1);
  }
  double mean = 0.0, spread = 0.0;
  for (int k = 0; k < GRAINS_PER_BANK; ++k) mean += rms(bank[k]) / GRAINS_PER_BANK;
  for (int k = 0; k < GRAINS_PER_BANK; ++k) spread += std::pow(rms(bank[k]) - mean, 2.0) / GRAINS_PER_BANK;
  const double cov = std::sqrt(spread) / mean;
  std::printf("BODY low: firing to firing alike %.3f in the recording, %.3f as played; level CoV %.3f\n", recorded,
              played, cov);
  EXPECT_GT(played, recorded - 0.08);  // 0.54 with the grains as cut
  EXPECT_GT(cov, 0.2);  // 0.27, drawn or not: each grain keeps its level
}

// What the crossfade's alternation makes of halves that are not alike: the
// render's lines at odd multiples of half the firing rate. The low banks of a
// band short of its own firings, with those in one half and the grains lent
// by the med band in the other, put them only 4-7 dB under the firing lines
// in the lower half of the crossfade (where the low bank weighs most; 1 dB
// above to 5.5 dB under before BODY was aligned on its own), and the
// analysis track read the truck there at half its rate. Each
// fixture's banks played steady for 8 s at 980 and 1000 rpm: the power
// within a tenth of the rate of 0.5, 1.5 and 2.5 times it at least 6 dB
// under the power at 1, 2 and 3 times it.
TEST(ImportPlaces, InsideTheLowerCrossfadeTheRenderHasNoLinesAtHalfTheRate) {
  for (const ImportRecording& rec : read_fixtures()) {
    SCOPED_TRACE(rec.input.path);
    ImportProfile profile;
    ImportBanks banks;
    ASSERT_NO_FATAL_FAILURE(import_alone(rec, &profile, &banks));
    for (const float rpm : {980.0f, 1000.0f}) {
      SCOPED_TRACE(rpm);
      EngineSound e;
      start_steady(&e, banks, rpm);
      for (int n = 0; n < 42000; ++n) engine_generate_sample(&e, ENGINE_SOUND_DT);  // past the start-up
      std::vector<double> power;
      for (int second = 0; second < 8; ++second) {
        std::vector<double> w(12000);
        for (double& v : w) v = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)) / 32767.0;
        double mean = 0.0;
        for (double v : w) mean += v / static_cast<double>(w.size());
        for (double& v : w) v -= mean;
        const std::vector<double> p = profile_power_spectrum(w);
        power.resize(p.size(), 0.0);
        for (size_t i = 0; i < p.size(); ++i) power[i] += p[i];
      }
      const double f = rpm / 30.0;
      auto near = [&](double multiple) {  // 0.25 Hz bins
        const size_t from = static_cast<size_t>((multiple - 0.1) * f * 4.0);
        const size_t to = static_cast<size_t>((multiple + 0.1) * f * 4.0);
        double s = 0.0;
        for (size_t i = from; i <= to; ++i) s += power[i];
        return s;
      };
      const double half = near(0.5) + near(1.5) + near(2.5), whole = near(1.0) + near(2.0) + near(3.0);
      const double db = 10.0 * std::log10(half / whole);
      std::printf("%s %.0f rpm: lines at half the rate %.1f dB against the firing lines\n", rec.input.path.c_str(), rpm,
                  db);
      EXPECT_LT(db, -6.0);
    }
  }
}

// The analysis track against a known speed on imported banks: the preview
// (the synthesiser on each fixture's banks, 480 -> 2200 -> 480 rpm) tracked
// with the default range stays within 5 % of the speed it plays at wherever
// that speed lies inside the recording's own (its events' speeds), from the
// end of the start-up to 0.2 s before the end. With the truck's own firings in
// one half of its low banks and the med band's grains in the other, the
// track held still for 0.3 s on each side of the lower crossfade, 6-10 % off.
TEST(ImportFixtures, TheDefaultTrackFollowsTheSpeedThePreviewPlaysOnTheImportedBanks) {
  for (const ImportRecording& rec : read_fixtures()) {
    SCOPED_TRACE(rec.input.path);
    ImportProfile profile;
    ImportBanks banks;
    ASSERT_NO_FATAL_FAILURE(import_alone(rec, &profile, &banks));
    const auto [lowest, highest] = std::minmax_element(rec.event_rpm.begin(), rec.event_rpm.end());
    const std::vector<int16_t> preview = import_render_preview(banks);
    std::vector<float> x(preview.size());
    for (size_t n = 0; n < x.size(); ++n) x[n] = preview[n] / 32767.0f;
    ProfileTrackOptions options;
    options.min_hz = profile_rate_from_rpm(ImportOptions{}.min_rpm, 4);
    options.max_hz = profile_rate_from_rpm(ImportOptions{}.max_rpm, 4);
    const ProfileTrack track = profile_track_firing(x, options);
    size_t points = 0;
    double worst = 0.0;
    for (size_t p = 0; p < track.rate_hz.size(); ++p) {
      const double t = static_cast<double>(p) * track.hop_s;
      const double rpm = import_preview_rpm(static_cast<size_t>(t * PROFILE_RATE));
      if (t < 3.0 || t + 0.2 > profile_duration(x) || rpm < *lowest || rpm > *highest) continue;
      const double off = std::fabs(profile_rpm_from_rate(track.rate_hz[p], 4) / rpm - 1.0);
      EXPECT_LE(off, 0.05) << "at " << t << " s, playing " << rpm << " rpm";
      worst = std::max(worst, off);
      ++points;
    }
    std::printf("%s: %zu points at %.0f-%.0f rpm, the track at most %.1f %% off\n", rec.input.path.c_str(), points,
                *lowest, *highest, 100.0 * worst);
    EXPECT_GT(points, 150u);
  }
}
