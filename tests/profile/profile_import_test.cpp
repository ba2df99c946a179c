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
  std::printf("%s: %zu events found, %zu true firings heard, %zu missed; timing mean %.3f ms, worst %.3f ms; "
              "speed worst %.2f %%\n",
              what, rec.events.size(), heard, missed, sum_ms / static_cast<double>(rec.events.size()), worst_ms,
              100.0 * worst_rpm);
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
  ImportOptions options;
  options.min_rpm = 800.0;  // below it a steady rumble of the truck wins the track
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
        ASSERT_EQ(static_cast<int>(g.size()), ENGINE_DEFAULT_GRAIN_LENGTH[layer][band]);
        int peak = 0, tail = 0;
        long sum = 0;
        for (size_t i = 0; i < g.size(); ++i) {
          peak = std::max(peak, std::abs(static_cast<int>(g[i])));
          if (i + 12 >= g.size()) tail = std::max(tail, std::abs(static_cast<int>(g[i])));
          sum += g[i];
        }
        EXPECT_LE(std::abs(g.front()), 1) << "grain " << k;
        EXPECT_LE(std::abs(g.back()), 1) << "grain " << k;
        EXPECT_LE(tail, 0.1 * peak) << "grain " << k;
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
      // An even level: no grain more than 3 dB off the bank's mean.
      double mean = 0.0;
      for (double l : levels) mean += l / GRAINS_PER_BANK;
      for (double l : levels) EXPECT_LT(std::fabs(20.0 * std::log10(l / mean)), 3.0);
      std::printf("%-26s max |corr| %.3f  %s\n", engine_bank_names[layer][band], worst_corr,
                  profile.source[layer][band].c_str());
    }
  }
  std::printf("idle file peak %.2f dBFS; loudest steady speed %.2f dBFS at %d rpm\n", profile.idle_peak_dbfs,
              profile.loudest_peak_dbfs, profile.loudest_rpm);
  EXPECT_GE(profile.idle_peak_dbfs, -6.0);
  EXPECT_LE(profile.idle_peak_dbfs, -1.0);
  EXPECT_LT(profile.loudest_peak_dbfs, -0.5);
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

}  // namespace
