// SPDX-License-Identifier: MIT
// Hostile recordings through both real programs, engine_sound_analyze and
// engine_sound_import with every output asked for: files cut short, headers
// that lie about their rate, length or channels, samples that are not
// numbers, streams of unstated length, recordings too short to resample or
// too long to picture, and every crash file the fuzzing target has found.
// For each: the exit status, one line naming the file and the reason, the
// run ended (a hang or a loop is cut off at a deadline far beyond what any
// case takes) and, outside the sanitizer builds, under a 1 GiB address-space
// limit, and nothing written beside the outputs' names nor the recording
// touched. The table printed is each run's status, time, peak memory and
// message: the times are a record, not a test (a loaded machine takes longer).
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "recording_files.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using namespace recording_files;
using test_support::entries;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
constexpr rlim_t ADDRESS_LIMIT = rlim_t{1} << 30;
constexpr long PEAK_LIMIT_KB = 1L << 20;
// The longest case takes about 4 s here; a sanitizer build runs several
// times slower.
constexpr int TIME_LIMIT_MS = SANITIZED ? 240000 : 60000;

const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";

struct Outcome {
  test_support::ProgramResult result;
  std::set<std::string> written;  // what the run left in its output directory
  uint32_t widest_picture = 0;     // of the PNG files among them, in pixels
};

// One program on one input, its outputs asked for into a fresh directory.
Outcome run(const char* program, std::vector<std::string> args, const std::string& input) {
  TempDir out;
  const std::string o = out.path().string();
  if (std::string(program) == ENGINE_SOUND_ANALYZE_PATH) {
    args.insert(args.end(), {"--png", o + "/a.png"});
  } else {
    args.insert(args.end(), {"--out", o + "/p.cpp", "--preview", o + "/p.wav", "--report", o + "/p.png", "--save",
                             o + "/p.esprofile"});
  }
  args.insert(args.begin(), program);
  args.push_back(input);
  Outcome r;
  r.result = test_support::run_program(std::move(args), TIME_LIMIT_MS, [] {
    if (SANITIZED) return;
    const rlimit limit{ADDRESS_LIMIT, ADDRESS_LIMIT};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  });
  r.written = entries(out.path());
  for (const std::string& name : r.written) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".png") continue;
    const std::vector<uint8_t> png = read_bytes(out / name);
    // The width: the first field of the IHDR chunk, big-endian.
    if (png.size() < 24) continue;
    r.widest_picture = std::max(r.widest_picture, uint32_t{png[16]} << 24 | uint32_t{png[17]} << 16 |
                                                      uint32_t{png[18]} << 8 | uint32_t{png[19]});
  }
  return r;
}

// 16-bit samples of the bus recording's first `seconds`, repeated to fill
// `total_seconds`, at `rate` (no resampling: the samples as they are).
std::vector<float> repeated_bus(double total_seconds, int rate) {
  SF_INFO info{};
  SNDFILE* f = sf_open(BUS.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr);
  std::vector<float> bus(static_cast<size_t>(info.frames));
  if (f != nullptr) {
    bus.resize(static_cast<size_t>(sf_readf_float(f, bus.data(), info.frames)));
    sf_close(f);
  }
  std::vector<float> x(static_cast<size_t>(total_seconds * rate));
  for (size_t i = 0; i < x.size() && !bus.empty(); ++i) x[i] = bus[i % bus.size()];
  return x;
}

std::vector<uint8_t> file_bytes(const std::function<void(const fs::path&)>& write) {
  TempDir dir;
  const fs::path p = dir / "x";
  write(p);
  return read_bytes(p);
}

// A file of the table, written to disk (and a copy of it aside) as soon as it
// is made, so that the test's own memory, which each child starts with,
// stays small.
struct Case {
  std::string name;   // the file's name, saying what it is
  std::vector<uint8_t> bytes;  // emptied once written
  std::string says;   // in both programs' one line; "" for a recording both take
  std::string at = "";  // appended to the import's argument ("@1200")
  std::vector<std::string> analyze_args = {};
};

class Cases {
 public:
  explicit Cases(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_ / "crash");
    fs::create_directories(dir_ / "as_made" / "crash");
  }
  void push_back(Case c) {
    write_bytes(dir_ / c.name, c.bytes);
    write_bytes(dir_ / "as_made" / c.name, c.bytes);
    c.bytes.clear();
    c.bytes.shrink_to_fit();
    cases_.push_back(std::move(c));
  }
  const std::vector<Case>& all() const { return cases_; }

 private:
  fs::path dir_;
  std::vector<Case> cases_;
};

std::vector<Case> hostile_cases(const fs::path& dir) {
  Cases cases(dir);
  const std::vector<float> bus_5s = repeated_bus(5.0, 44100);
  const std::vector<uint8_t> wav = pcm16(bus_5s);
  WavHeader h;
  h.rate = 44100;

  // Too short to resample, in three formats.
  {
    WavHeader one = h;
    one.rate = 24000;
    cases.push_back({"one_sample_24k.wav", wav_bytes(one, {0x10, 0x20}), "too short"});
  }
  // Cut short: an interrupted download of an Ogg Vorbis file at three points.
  const std::vector<uint8_t> ogg = file_bytes([&](const fs::path& p) {
    write_sound(p, repeated_bus(8.0, 44100), 44100, 1, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  });
  EXPECT_GT(ogg.size(), 40000u);
  auto cut = [](std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
  };
  cases.push_back({"first_20000_bytes.ogg", cut(ogg, 20000), "truncated"});
  cases.push_back({"half.ogg", cut(ogg, ogg.size() / 2), "truncated"});
  cases.push_back({"all_but_one_byte.ogg", cut(ogg, ogg.size() - 1), "truncated"});
  // Streams whose header does not say how long they are: read to their end.
  const std::vector<uint8_t> flac = file_bytes(
      [&](const fs::path& p) { write_sound(p, bus_5s, 44100, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16); });
  cases.push_back({"streamed.flac", flac_with_total(flac, 0), ""});
  {
    WavHeader open = h;
    open.declared = 0xffffffff;
    cases.push_back({"streamed.wav", wav_bytes(open, wav), ""});
  }
  // Headers that lie.
  for (uint32_t rate : {1u, 2u, 7u, 1000000000u}) {
    WavHeader lie = h;
    lie.rate = rate;
    std::vector<uint8_t> data(350000 - 44, 0x40);
    cases.push_back({"rate_" + std::to_string(rate) + "_hz.wav", wav_bytes(lie, data),
                     "with a sample rate of " + std::to_string(rate) + " Hz"});
  }
  cases.push_back({"claims_1e9_samples.flac", cut(flac_with_total(flac, 1000000000), 190000 < flac.size() ? 190000 : flac.size()),
                   "truncated"});
  {
    WavHeader lie = h;
    lie.declared = 0x7ffff000;
    cases.push_back({"claims_2_gb.wav", wav_bytes(lie, std::vector<uint8_t>(wav.begin(), wav.begin() + 1000)),
                     "truncated"});
  }
  {
    WavHeader nine = h;
    nine.channels = 9;
    cases.push_back({"nine_channels.wav", wav_bytes(nine, std::vector<uint8_t>(9 * 2 * 44100, 0)), "with 9 channels"});
  }
  cases.push_back({"no_samples.wav", wav_bytes(h, {}), "holds no samples"});
  // Samples that are not numbers.
  {
    WavHeader fl = h;
    fl.format = 3;
    fl.bits = 32;
    std::vector<float> x = bus_5s;
    x[3 * 44100] = std::numeric_limits<float>::quiet_NaN();
    cases.push_back({"one_nan.wav", wav_bytes(fl, float32(x)), "not a number (NaN) at 3.000 s"});
    std::fill(x.begin(), x.end(), std::numeric_limits<float>::quiet_NaN());
    cases.push_back({"all_nan.wav", wav_bytes(fl, float32(x)), "not a number (NaN) at 0.000 s"});
    x = bus_5s;
    x[100] = std::numeric_limits<float>::infinity();
    cases.push_back({"infinite.wav", wav_bytes(fl, float32(x)), "infinite"});
  }
  // Longer than a recording may be: refused once reading passes the ceiling.
  {
    WavHeader low = h;
    low.rate = 4000;
    low.bits = 8;
    cases.push_back({"eleven_minutes.wav", wav_bytes(low, std::vector<uint8_t>(660 * 4000, 0x80)), "longer than 10 minutes"});
  }
  // The longest recording taken, far longer than a picture 100 pixels a
  // second could hold: drawn narrower, and the most memory any recording
  // takes. The import is given the speed and the analysis a fixed rate, so
  // that the row takes seconds, not the firing-rate track over ten minutes.
  {
    WavHeader low = h;
    low.rate = 8000;
    cases.push_back({"ten_minutes.wav", wav_bytes(low, pcm16(repeated_bus(599.0, 8000))), "", "@1200",
                     {"--fixed-rpm", "1200", "--hop", "60"}});
  }
  cases.push_back({"text.wav", {'n', 'o', 't', 'e', 's', '\n'}, "not a readable audio file"});
  cases.push_back({"empty.flac", {}, "not a readable audio file"});

  // Every file the fuzzing target ever crashed on: refused or read, never more.
  for (const fs::directory_entry& e : fs::directory_iterator(PROFILE_FUZZ_CRASHES)) {
    cases.push_back({"crash/" + e.path().filename().string(), read_bytes(e.path()), "?"});
  }
  return cases.all();
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(HostileFiles, EachIsRefusedNamingItOrReadWithinBoundsAndNothingIsDamaged) {
  TempDir in;
  const std::vector<Case> cases = hostile_cases(in.path());
  // What a child counts of the test's own memory before its program starts.
  const test_support::ProgramResult idle = test_support::run_program({"/bin/true"}, TIME_LIMIT_MS);
  std::printf("peak memory of /bin/true run the same way: %.0f MB\n", idle.peak_kb / 1024.0);
  std::printf("| file | program | exit | s | peak MB | message |\n|---|---|---|---|---|---|\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = in / c.name;
    const std::string p = path.string();
    struct Program {
      const char* path;
      const char* name;
      std::vector<std::string> args;
      std::string input;
      size_t outputs;
    };
    const Program programs[] = {{ENGINE_SOUND_ANALYZE_PATH, "engine_sound_analyze", c.analyze_args, p, 1},
                                {ENGINE_SOUND_IMPORT_PATH, "engine_sound_import", {}, p + c.at, 4}};
    for (const Program& program : programs) {
      SCOPED_TRACE(program.name);
      const auto start = std::chrono::steady_clock::now();
      const Outcome r = run(program.path, program.args, program.input);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const std::string& err = r.result.err;
      std::printf("| %s | %s | %d | %.2f | %.0f | %s |\n", c.name.c_str(), program.name + 13, r.result.exit_status,
                  seconds, r.result.peak_kb / 1024.0, first_line(err).c_str());
      // A sanitizer's shadow memory and quarantine are no measure of the program's.
      if (!SANITIZED) {
        EXPECT_LT(r.result.peak_kb, PEAK_LIMIT_KB);
      }
      const bool refused = c.says == "?" ? r.result.exit_status == 1 : !c.says.empty();
      if (refused) {
        EXPECT_EQ(r.result.exit_status, 1) << err;
        EXPECT_EQ(err.rfind(std::string(program.name) + ": " + p + ": ", 0), 0u) << err;
        if (c.says != "?") {
          EXPECT_NE(err.find(c.says), std::string::npos) << err;
        }
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(r.written.empty()) << *r.written.begin();
      } else {
        EXPECT_EQ(r.result.exit_status, 0) << err;
        EXPECT_EQ(r.written.size(), program.outputs);
        // A picture of any length stays within 2000 pixels.
        EXPECT_GT(r.widest_picture, 0u);
        EXPECT_LE(r.widest_picture, 2000u);
      }
    }
    EXPECT_TRUE(read_bytes(path) == read_bytes(in / "as_made" / c.name));
  }
}

}  // namespace
