// SPDX-License-Identifier: MIT
// The one reader in-process: the samples come from what a file holds, not
// from what its header claims (a streamed WAV's open sizes, a FLAC stream of
// unknown length, a pipe), and the rules a caller asks for are the only
// extra ones. Hostile files through the real programs are in
// hostile_files_test.cpp.
#include "profile_read.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "profile_analysis.h"
#include "recording_files.h"
#include "temp_dir.h"

namespace {

using namespace recording_files;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

// Feeds `bytes` into the FIFO at `path` once a reader has opened it, for at
// most 10 s.
void feed_fifo(const std::string& path, const std::vector<uint8_t>& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int fd = -1;
  while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
    fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (fd < 0) return;
  fcntl(fd, F_SETFL, 0);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  close(fd);
}

TEST(ProfileRead, TheSamplesAreWhatTheFileHoldsWhateverItsHeaderSays) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  signal(SIGPIPE, SIG_IGN);
  const std::vector<float> tone = pulsing_tone(3.0, 44100);
  WavHeader h;
  h.rate = 44100;
  write_bytes(dir / "plain.wav", wav_bytes(h, pcm16(tone)));
  // A WAV written to a pipe: its writer could not go back to fill in the sizes.
  h.declared = 0xffffffff;
  write_bytes(dir / "streamed.wav", wav_bytes(h, pcm16(tone)));
  write_sound(dir / "plain.flac", tone, 44100, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_bytes(dir / "streamed.flac", flac_with_total(read_bytes(dir / "plain.flac"), 0));
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);

  // Each file against the same samples with a complete header.
  const std::pair<const char*, const char*> pairs[] = {
      {"streamed.wav", "plain.wav"}, {"pipe.wav", "plain.wav"}, {"streamed.flac", "plain.flac"}};
  for (const auto& [name, plain] : pairs) {
    SCOPED_TRACE(name);
    std::vector<float> want, got;
    std::string error;
    ASSERT_EQ(profile_read_audio((dir / plain).c_str(), &want, &error), 1) << error;
    EXPECT_EQ(want.size(), 36000u);
    std::thread feeder;
    if (std::string(name) == "pipe.wav") {
      feeder = std::thread(feed_fifo, (dir / name).string(), read_bytes(dir / plain));
    }
    EXPECT_EQ(profile_read_audio((dir / name).c_str(), &got, &error), 1) << error;
    if (feeder.joinable()) feeder.join();
    EXPECT_TRUE(got == want);
  }
}

TEST(ProfileRead, TheCallersRulesAreTheOnlyExtraOnes) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  write_sound(dir / "quiet.wav", std::vector<float>(3 * 8000, 0.0005f), 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  write_sound(dir / "tiny.wav", std::vector<float>(2000, 0.1f), 8000, 1);
  const ProfileReadRules strict = {2.0, true, true};
  struct Case {
    const char* file;
    ProfileReadRules rules;
    const char* says;  // empty: read
  };
  const Case cases[] = {
      {"quiet.wav", ProfileReadRules{}, ""},
      {"quiet.wav", strict, "silent (peak -66.0 dBFS, below -60 dBFS)"},
      {"tiny.wav", ProfileReadRules{}, "too short (0.25 s; at least 0.5 s are needed)"},
      {"tiny.wav", ProfileReadRules{0.25, false, false}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.file << " " << c.says);
    std::vector<float> x(3, 1.0f);
    std::string error;
    const std::string path = (dir / c.file).string();
    const int ok = profile_read_audio(path.c_str(), &x, &error, c.rules);
    if (*c.says == '\0') {
      EXPECT_EQ(ok, 1) << error;
      EXPECT_FALSE(x.empty());
    } else {
      EXPECT_EQ(ok, 0);
      EXPECT_TRUE(x.empty());
      EXPECT_EQ(error, path + ": " + c.says);
    }
  }
}

}  // namespace
