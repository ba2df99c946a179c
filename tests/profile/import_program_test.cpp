// SPDX-License-Identifier: MIT
// The real engine_sound_import: what it prints for good recordings, the
// files it writes, and every kind of bad input refused with one line that
// names the file, exit status 1 and nothing written.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine_sound.h"
#include "profile_import.h"
#include "recording_files.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using recording_files::write_sound;
using test_support::entries;
using test_support::read_bytes;
using test_support::TempDir;
namespace fs = test_support::fs;

const std::string TRUCK = std::string(PROFILE_FIXTURES) + "/opensfx_25_truck_pull_away.wav";
const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";
// Sounds that are not engines (SOURCES.md).
const std::string SPEECH = std::string(PROFILE_FIXTURES) + "/speech_espeak.wav";
const std::string WIND = std::string(PROFILE_FIXTURES) + "/opensfx_52_wind.wav";
const std::string BROWN = std::string(PROFILE_FIXTURES) + "/brown_noise.wav";
const std::string GRAVEL = std::string(PROFILE_FIXTURES) + "/trigger_rally_gravel.wav";

using RunResult = test_support::ProgramResult;

// Runs the program for at most two minutes.
RunResult run_import(std::vector<std::string> args) {
  args.insert(args.begin(), ENGINE_SOUND_IMPORT_PATH);
  return test_support::run_program(std::move(args), 120000);
}

// The project's idle render, `seconds` long, as 12000 Hz floats.
std::vector<float> own_render(double seconds) {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  std::vector<float> x(static_cast<size_t>(seconds * 12000));
  for (float& v : x) v = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)) / 32767.0f;
  return x;
}

TEST(ImportProgram, FixturesGiveOneLinePerRecordingAndPerBankAndTheThreeFiles) {
  TempDir dir;
  const std::string out = (dir / "mine.cpp").string();
  const std::string preview = (dir / "mine.wav").string();
  const std::string report = (dir / "mine.png").string();
  const RunResult r =
      run_import({"--min-rpm", "800", "--out", out, "--preview", preview, "--report", report, TRUCK, BUS});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "progress goes only to a terminal";
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "the output ends with a newline";
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 11u) << r.out;
  const std::string files[2] = {TRUCK, BUS};
  for (int i = 0; i < 2; ++i) {
    // "FILE: N firing events, LO-HI rpm (median M)", FILE as given.
    const std::string& line = lines[static_cast<size_t>(i)];
    ASSERT_EQ(line.rfind(files[i] + ": ", 0), 0u) << line;
    const std::string rest = line.substr(files[i].size() + 2);
    int events = 0, lo = 0, hi = 0, median = 0, used = 0;
    ASSERT_EQ(std::sscanf(rest.c_str(), "%d firing events, %d-%d rpm (median %d)%n", &events, &lo, &hi, &median, &used),
              4)
        << line;
    EXPECT_EQ(static_cast<size_t>(used), rest.size()) << line;
    EXPECT_GT(events, 100);
    EXPECT_LE(lo, median);
    EXPECT_LE(median, hi);
  }
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      const std::string& line = lines[static_cast<size_t>(2 + layer * 3 + band)];
      EXPECT_EQ(line.rfind(std::string(engine_bank_names[layer][band]) + ": 64 grains: ", 0), 0u) << line;
      EXPECT_NE(line.find("firings of the"), std::string::npos) << line;
    }
  }
  // The fixtures hold little below 950 rpm: the low banks say they borrowed.
  EXPECT_NE(lines[2].find("from the med band (too little material in the low band)"),
            std::string::npos)
      << lines[2];

  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"mine.cpp", "mine.wav", "mine.png"}));
  const std::vector<uint8_t> text = read_bytes(out);
  EXPECT_EQ(std::string(text.begin(), text.begin() + 20), "// The nine grain ba");
  EXPECT_EQ(read_bytes(preview).size(), 44 + 2 * IMPORT_PREVIEW_SAMPLES);
  const std::vector<uint8_t> png = read_bytes(report);
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");

  // The same inputs give the same bytes.
  const std::string again = (dir / "again.cpp").string();
  ASSERT_EQ(run_import({"--min-rpm", "800", "--out", again, TRUCK, BUS}).exit_status, 0);
  EXPECT_TRUE(read_bytes(again) == text);
}

// The project's engine after its start-up, `seconds` long at 12000 Hz, the
// speed going linearly from `from` to `to` rpm.
std::vector<float> own_running(double seconds, double from, double to) {
  EngineSound e;
  engine_init(&e);
  engine_set_running(&e, 1);
  while (e.state == ENGINE_STARTING) engine_generate_sample(&e, ENGINE_SOUND_DT);
  std::vector<float> x(static_cast<size_t>(seconds * 12000));
  for (size_t n = 0; n < x.size(); ++n) {
    if (n % 512 == 0) engine_set_rpm(&e, static_cast<float>(from + (to - from) * static_cast<double>(n) / x.size()));
    x[n] = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)) / 32767.0f;
  }
  return x;
}

std::vector<float> stereo_48k(const std::vector<float>& x12k) {
  const std::vector<float> x = profile_resample(x12k, 12000, 48000);
  std::vector<float> stereo;
  for (float v : x) {
    stereo.push_back(v);
    stereo.push_back(v);
  }
  return stereo;
}

TEST(ImportProgram, GivenSpeedsInFlacAndOgg) {
  // The project's engine, stereo at 48 kHz: a run up as FLAC given as a
  // ramp, a steady speed as Ogg Vorbis given as one number.
  TempDir dir;
  write_sound(dir / "ramp.flac", stereo_48k(own_running(6.0, 800.0, 1800.0)), 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_sound(dir / "steady.ogg", stereo_48k(own_running(6.0, 1200.0, 1200.0)), 48000, 2, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  const std::string flac = (dir / "ramp.flac").string() + "@800-1800";
  const std::string ogg = (dir / "steady.ogg").string() + "@1200";
  const RunResult r = run_import({flac, ogg});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string first = r.out.substr(0, r.out.find('\n'));
  const std::string second = r.out.substr(first.size() + 1, r.out.find('\n', first.size() + 1) - first.size() - 1);
  int events = 0, lo = 0, hi = 0;
  // The events' speeds are the given ramp's where they lie.
  ASSERT_EQ(std::sscanf(first.c_str() + flac.size(), ": %d firing events, %d-%d rpm", &events, &lo, &hi), 3) << first;
  EXPECT_GE(lo, 800);
  EXPECT_LT(lo, 820);
  EXPECT_LE(hi, 1800);
  EXPECT_GT(hi, 1780);
  // 1300 rpm on average: 43 firings a second.
  EXPECT_GT(events, 240) << first;
  EXPECT_EQ(std::sscanf(second.c_str() + ogg.size(), ": %d firing events, 1200-1200 rpm (median 1200)", &events), 1)
      << second;
  EXPECT_GT(events, 220) << second;
}

// Cylinders change what the speeds mean, not what fires: six cylinders at
// 600-1200 rpm fire as the four-cylinder synthesiser does at 900-1800 rpm,
// so that is where the profile puts their grains, and the output says so.
// A speed track stuck at an end of its range is said in one warning line.
TEST(ImportProgram, CylindersMapTheFiringRateOntoFourAndDoubtsAreWarned) {
  TempDir dir;
  write_sound(dir / "ramp.wav", own_running(6.0, 900.0, 1800.0), 12000, 1);
  write_sound(dir / "steady.wav", own_running(6.0, 1200.0, 1200.0), 12000, 1);
  const std::string ramp = (dir / "ramp.wav").string(), steady = (dir / "steady.wav").string();
  const std::string four = (dir / "four.cpp").string(), six = (dir / "six.cpp").string();
  const RunResult a = run_import({"--out", four, ramp + "@900-1800"});
  const RunResult b = run_import({"--cylinders", "6", "--out", six, ramp + "@600-1200"});
  ASSERT_EQ(a.exit_status, 0) << a.err;
  ASSERT_EQ(b.exit_status, 0) << b.err;
  const std::string said = ramp + "@600-1200: 6 cylinders at ";
  const size_t at = b.out.find(said);
  ASSERT_NE(at, std::string::npos) << b.out;
  int own = 0, as_four = 0;
  ASSERT_EQ(std::sscanf(b.out.c_str() + at + said.size(), "%d rpm fire as four do at %d rpm: the profile plays its "
                                                          "firings at the four-cylinder speeds", &own, &as_four),
            2)
      << b.out;
  EXPECT_NEAR(as_four, 1.5 * own, 1.0) << b.out;
  EXPECT_EQ(a.out.find("cylinders at"), std::string::npos) << a.out;
  // The same banks; only the header comment's recording differs.
  auto banks = [](const std::string& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    const std::string text(bytes.begin(), bytes.end());
    return text.substr(std::min(text.size(), text.find("#include")));
  };
  EXPECT_TRUE(banks(four) == banks(six));
  EXPECT_EQ(a.err, "");
  // The steady one tracked, but searched only from 1300 to 1500 rpm: the
  // track sits at the bottom; the import goes on and says what to give.
  const RunResult c = run_import({"--min-rpm", "1300", "--max-rpm", "1500", ramp + "@900-1800", steady});
  EXPECT_EQ(c.err.rfind("engine_sound_import: warning: " + steady + ": the firing rate sits at the lower end of the "
                        "range searched (1300 rpm)", 0),
            0u)
      << c.err;
  EXPECT_NE(c.err.find("lower --min-rpm"), std::string::npos) << c.err;
  EXPECT_EQ(std::count(c.err.begin(), c.err.end(), '\n'), 1) << c.err;
}

TEST(ImportProgram, EveryBadInputIsNamedAndNothingIsWritten) {
  TempDir in;
  // Not audio at all.
  test_support::write_bytes(in / "notes.wav", {'h', 'e', 'l', 'l', 'o', '\n'});
  // A real recording cut off after 100000 of its 254164 bytes.
  std::vector<uint8_t> bus = read_bytes(BUS);
  bus.resize(100000);
  test_support::write_bytes(in / "cut.wav", bus);
  // 1.5 s of the project's own idle, stereo at 44.1 kHz.
  {
    const std::vector<float> x = profile_resample(own_render(4.0), 12000, 44100);
    std::vector<float> stereo;
    for (size_t i = 3 * 44100 / 2; i < 3 * 44100; ++i) {
      stereo.push_back(x[i]);
      stereo.push_back(x[i]);
    }
    write_sound(in / "short.wav", stereo, 44100, 2);
  }
  write_sound(in / "silent.wav", std::vector<float>(3 * 44100, 0.0f), 44100, 1);
  {
    // The idle render four times too loud: its pulses flattened at full scale.
    std::vector<float> x = own_render(4.0);
    for (float& v : x) v = std::clamp(4.0f * v, -1.0f, 1.0f);
    write_sound(in / "clipped.wav", x, 12000, 1);
  }
  {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(3 * 44100);
    for (float& v : x) v = noise(rng);
    write_sound(in / "hiss.wav", x, 44100, 1);
    for (size_t i = 0; i < x.size(); ++i) x[i] = 0.3f * static_cast<float>(std::sin(2.0 * 3.14159265 * 110.0 * i / 44100.0));
    write_sound(in / "hum.wav", x, 44100, 1);
  }
  write_sound(in / "tune.wav", recording_files::tune_with_a_beat(8.0, 0.5), 12000, 1);
  const std::string t = (in / "tune.wav").string();
  const std::string n = (in / "notes.wav").string(), c = (in / "cut.wav").string(), s = (in / "short.wav").string(),
                    q = (in / "silent.wav").string(), k = (in / "clipped.wav").string(),
                    h = (in / "hiss.wav").string(), m = (in / "hum.wav").string(), g = (in / "gone.wav").string();
  struct Case {
    std::vector<std::string> inputs;
    std::string names;  // the file the message names
    std::string says;
  };
  const Case cases[] = {
      {{n}, n, "not a readable audio file"},
      {{g}, g, "not a readable audio file"},
      {{c}, c, "truncated"},
      {{s}, s, "too short (1.50 s; at least 2 s are needed)"},
      {{q}, q, "silent"},
      {{k}, k, "clipped"},
      {{h}, h, "no firing pattern found"},
      {{m}, m, "no firing pattern found"},
      // Read well, but not an engine: a voice, a tune with a steady beat,
      // wind with no harmonics at the rate its track finds, and brown noise
      // and gravel whose harmonics by chance reach an engine's faintest.
      {{SPEECH}, SPEECH, "not an engine: its loudness comes and goes"},
      {{t}, t, "not an engine: music with a steady beat"},
      {{WIND}, WIND, "not an engine: no firing harmonics"},
      {{BROWN}, BROWN, "not an engine: noise or impacts"},
      {{GRAVEL}, GRAVEL, "not an engine: noise or impacts"},
      // A good recording first changes nothing.
      {{BUS, s}, s, "too short"},
  };
  for (const Case& bad : cases) {
    TempDir out;
    std::vector<std::string> args = {"--out",    (out / "p.cpp").string(), "--preview", (out / "p.wav").string(),
                                     "--report", (out / "p.png").string(), "--save",    (out / "p.esprofile").string()};
    args.insert(args.end(), bad.inputs.begin(), bad.inputs.end());
    const RunResult r = run_import(args);
    SCOPED_TRACE(bad.inputs.back());
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("engine_sound_import: " + bad.names + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(bad.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(entries(out.path()).empty());
    std::printf("%s\n", r.err.substr(0, r.err.size() - 1).c_str());
  }
}

}  // namespace
