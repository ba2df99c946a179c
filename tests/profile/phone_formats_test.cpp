// SPDX-License-Identifier: MIT
// Recordings as phones make them, made at test time from a committed fixture
// with the ffmpeg program: each format read by the one reader gives the
// fixture's own sound; cut-off, damaged, soundless and foreign files are
// refused with their own reasons; and an M4A imports through the real
// engine_sound_import.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "profile_read.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";

// `args` through the ffmpeg program, quiet but for errors; the test fails
// when it does.
void ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {FFMPEG_PROGRAM, "-nostdin", "-v", "error", "-y"});
  const auto r = test_support::run_program(std::move(args), 60000);
  ASSERT_EQ(r.exit_status, 0) << r.err;
}

std::vector<float> read_ok(const std::string& path) {
  std::vector<float> x;
  std::string error;
  EXPECT_EQ(profile_read_audio(path.c_str(), &x, &error), 1) << error;
  return x;
}

double rms(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += static_cast<double>(v) * v;
  return std::sqrt(e / static_cast<double>(std::max<size_t>(x.size(), 1)));
}

// The highest normalised correlation of `b` against `a` within 50 ms either
// way (a codec's delay left in), over the first 2.5 s.
double best_correlation(const std::vector<float>& a, const std::vector<float>& b) {
  const long n = 30000, most = 600;
  double best = -1.0;
  for (long lag = -most; lag <= most; ++lag) {
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (long i = most; i < n; ++i) {
      const long j = i + lag;
      if (i >= static_cast<long>(a.size()) || j >= static_cast<long>(b.size())) break;
      ab += static_cast<double>(a[static_cast<size_t>(i)]) * b[static_cast<size_t>(j)];
      aa += static_cast<double>(a[static_cast<size_t>(i)]) * a[static_cast<size_t>(i)];
      bb += static_cast<double>(b[static_cast<size_t>(j)]) * b[static_cast<size_t>(j)];
    }
    if (aa > 0.0 && bb > 0.0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

TEST(PhoneFormats, EachFormatReadsAsTheFixturesOwnSound) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<float> wav = read_ok(BUS);
  ASSERT_FALSE(wav.empty());
  struct Format {
    const char* file;
    std::vector<std::string> codec;
  };
  const Format formats[] = {
      {"phone.m4a", {"-c:a", "aac", "-b:a", "96k"}},
      {"stereo48k.m4a", {"-af", "pan=stereo|c0=c0|c1=c0", "-ar", "48000", "-c:a", "aac"}},
      {"video.mp4", {"-c:a", "aac"}},
      {"phone.3gp", {"-ar", "22050", "-c:a", "aac", "-f", "3gp"}},
      {"phone.webm", {"-c:a", "libopus"}},
      {"phone.mp3", {"-c:a", "libmp3lame"}},
      // Below 44.1 kHz an encoder's delay and padding outlast 50 ms; the
      // stated length counts them, the decoded sound rightly does not.
      {"voice16k.mp3", {"-ar", "16000", "-c:a", "libmp3lame"}},
      {"phone.aac", {"-c:a", "aac", "-f", "adts"}},
  };
  for (const Format& f : formats) {
    SCOPED_TRACE(f.file);
    const std::string path = (dir / f.file).string();
    std::vector<std::string> args = {"-i", BUS};
    args.insert(args.end(), f.codec.begin(), f.codec.end());
    args.push_back(path);
    ffmpeg(args);
    const std::vector<float> x = read_ok(path);
    // As long as the WAV within 50 ms (an AAC encoder's priming, which a raw
    // stream cannot mark), as loud within 0.5 dB, and the same waveform.
    EXPECT_NEAR(static_cast<double>(x.size()), static_cast<double>(wav.size()), 600.0);
    EXPECT_NEAR(20.0 * std::log10(rms(x) / rms(wav)), 0.0, 0.5);
    EXPECT_GT(best_correlation(wav, x), 0.95);
  }
  // A file name that reads like an address is still a file.
  write_bytes(dir / "http:take.m4a", read_bytes(dir / "phone.m4a"));
  EXPECT_EQ(read_ok((dir / "http:take.m4a").string()), read_ok((dir / "phone.m4a").string()));
}

TEST(PhoneFormats, CutDamagedSoundlessAndForeignFilesAreRefusedWithTheirReason) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string m4a = (dir / "index_last.m4a").string(), faststart = (dir / "index_first.m4a").string();
  ffmpeg({"-i", BUS, "-c:a", "aac", m4a});
  ffmpeg({"-i", BUS, "-c:a", "aac", "-movflags", "+faststart", faststart});
  ffmpeg({"-i", BUS, "-c:a", "libopus", (dir / "whole.webm").string()});
  ffmpeg({"-i", BUS, "-c:a", "libmp3lame", (dir / "whole.mp3").string()});
  ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-c:v", "mpeg4", (dir / "silent_film.mp4").string()});
  auto half_of = [&](const char* from, const char* to) {
    std::vector<uint8_t> b = read_bytes(dir / from);
    b.resize(b.size() / 2);
    write_bytes(dir / to, b);
  };
  half_of("index_last.m4a", "cut_index_last.m4a");
  half_of("index_first.m4a", "cut_index_first.m4a");
  half_of("whole.webm", "cut.webm");
  half_of("whole.mp3", "cut.mp3");
  {
    // 300 bytes of the sound data, half-way through, overwritten.
    std::vector<uint8_t> b = read_bytes(faststart);
    for (size_t i = b.size() / 2; i < b.size() / 2 + 300; ++i) b[i] ^= 0x5a;
    write_bytes(dir / "damaged.m4a", b);
  }
  test_support::write_text(dir / "notes.m4a", "hello\n");
  const std::string formats = std::string("; recordings are read from ") + PROFILE_READ_FORMATS + ")";
  const std::pair<const char*, std::string> cases[] = {
      {"cut_index_last.m4a", "not a readable audio file (MP4 damaged or cut off ("},
      {"cut_index_first.m4a", "truncated ("},
      {"cut.webm", "truncated ("},
      {"cut.mp3", "truncated ("},
      {"damaged.m4a", "damaged ("},
      {"silent_film.mp4", "not a readable audio file (MP4 without sound" + formats},
      {"notes.m4a", "not a readable audio file (Format not recognised." + formats},
  };
  for (const auto& [name, says] : cases) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    std::vector<float> x;
    std::string error;
    EXPECT_EQ(profile_read_audio(path.c_str(), &x, &error), 0);
    EXPECT_EQ(error.rfind(path + ": " + says, 0), 0u) << error;
    EXPECT_TRUE(x.empty());
  }
}

TEST(PhoneFormats, AnM4AImportsThroughTheProgram) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string m4a = (dir / "bus.m4a").string(), saved = (dir / "bus.esprofile").string();
  ffmpeg({"-i", BUS, "-c:a", "aac", "-b:a", "96k", m4a});
  const auto r = test_support::run_program({ENGINE_SOUND_IMPORT_PATH, "--min-rpm", "800", "--save", saved, m4a}, 120000);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind(m4a + ": ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;
  EXPECT_FALSE(read_bytes(saved).empty());
}

}  // namespace
