// SPDX-License-Identifier: MIT
// The WAV writer in-process: the bytes it lays down, replacing a file, and
// every way a write can fail without leaving a partial or temporary file.
#include "wav_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "test_files.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace test_files;

constexpr const char* NAME = "out.wav";

TEST(WavWriterBytes, EmptyFileIsTheBareHeader) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int16_t none[1] = {0};
  ASSERT_EQ(wav_write_mono16((dir / NAME).string().c_str(), none, 0, 12000), 1);
  const std::vector<uint8_t> expected = {
      'R', 'I', 'F', 'F', 36,  0,   0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
      16,  0,   0,   0,   1,   0,   1,   0,   0xE0, 0x2E, 0, 0,  0xC0, 0x5D, 0, 0,
      2,   0,   16,  0,   'd', 'a', 't', 'a', 0,   0,   0,   0};
  EXPECT_EQ(read_bytes(dir / NAME), expected);
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{NAME});
}

struct HeaderCase {
  int32_t count;
  int32_t rate;
  uint32_t riff_size;
  uint32_t byte_rate;
  uint32_t data_size;
  size_t file_size;
};

std::ostream& operator<<(std::ostream& out, const HeaderCase& c) {
  return out << c.count << " samples at " << c.rate;
}

class WavWriterHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavWriterHeader, SizeFieldsFollowCountAndRate) {
  const HeaderCase c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<int16_t> samples(static_cast<size_t>(c.count) + 1, 0x1234);
  ASSERT_EQ(wav_write_mono16((dir / NAME).string().c_str(), samples.data(), c.count, c.rate), 1);
  const std::vector<uint8_t> bytes = read_bytes(dir / NAME);
  ASSERT_EQ(bytes.size(), c.file_size);
  EXPECT_EQ(text_at(bytes, 0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), c.riff_size);
  EXPECT_EQ(text_at(bytes, 8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(u16_at(bytes, 20), 1u);  // integer PCM
  EXPECT_EQ(u16_at(bytes, 22), 1u);  // one channel
  EXPECT_EQ(u32_at(bytes, 24), static_cast<uint32_t>(c.rate));
  EXPECT_EQ(u32_at(bytes, 28), c.byte_rate);
  EXPECT_EQ(u16_at(bytes, 32), 2u);
  EXPECT_EQ(u16_at(bytes, 34), 16u);
  EXPECT_EQ(text_at(bytes, 36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), c.data_size);
  // Only `count` samples go out, not the spare one after them.
  for (size_t i = 44; i < bytes.size(); i += 2) ASSERT_EQ(u16_at(bytes, i), 0x1234u) << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, WavWriterHeader,
                         ::testing::Values(HeaderCase{0, 12000, 36, 24000, 0, 44},
                                           HeaderCase{1, 8000, 38, 16000, 2, 46},
                                           HeaderCase{3, 44100, 42, 88200, 6, 50},
                                           HeaderCase{96000, 12000, 192036, 24000, 192000, 192044}));

TEST(WavWriterBytes, SamplesAreLowByteFirstInArrayOrder) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const int16_t samples[] = {-1, 258, 0, 32767, -32768, 1, -256};
  ASSERT_EQ(wav_write_mono16((dir / NAME).string().c_str(), samples, 7, 12000), 1);
  const std::vector<uint8_t> bytes = read_bytes(dir / NAME);
  ASSERT_EQ(bytes.size(), 58u);
  const std::vector<uint8_t> data(bytes.begin() + 44, bytes.end());
  const std::vector<uint8_t> expected = {0xFF, 0xFF, 0x02, 0x01, 0x00, 0x00, 0xFF,
                                         0x7F, 0x00, 0x80, 0x01, 0x00, 0x00, 0xFF};
  EXPECT_EQ(data, expected);
}

TEST(WavWriterReplace, AnExistingFileIsReplacedWhole) {
  // Longer, shorter and empty earlier files: none leaves a byte behind.
  for (const size_t old_size : {size_t{300000}, size_t{50}, size_t{0}}) {
    SCOPED_TRACE(old_size);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_bytes(dir / NAME, std::vector<uint8_t>(old_size, 0xAA));
    const int16_t samples[] = {258, -1, 7};
    ASSERT_EQ(wav_write_mono16((dir / NAME).string().c_str(), samples, 3, 12000), 1);
    const std::vector<uint8_t> bytes = read_bytes(dir / NAME);
    ASSERT_EQ(bytes.size(), 50u);
    EXPECT_EQ(u32_at(bytes, 4), 42u);
    EXPECT_EQ(u16_at(bytes, 48), 7u);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{NAME});
  }
}

TEST(WavWriterFailure, PathThatCannotBeWrittenReturnsZeroAndCreatesNothing) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  test_files::fs::create_directory(dir / "taken.wav");
  const int16_t samples[] = {1, 2, 3};
  // A missing directory cannot be opened in, even by root; a name that is a
  // directory is opened nowhere else but cannot be replaced by a file.
  for (const char* name : {"missing/out.wav", "missing/deeper/out.wav", "taken.wav"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(wav_write_mono16((dir / name).string().c_str(), samples, 3, 12000), 0);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"taken.wav"});
    EXPECT_TRUE(test_files::fs::is_directory(dir / "taken.wav"));
    EXPECT_TRUE(test_files::fs::is_empty(dir / "taken.wav"));
  }
}

#ifndef _WIN32

// Runs the writer in a child process whose files may grow to `limit` bytes at
// most, with SIGXFSZ ignored so that the write that crosses the limit fails
// with EFBIG instead of killing the process. Returns the writer's result, or
// -1 if the child did not exit normally.
int write_under_size_limit(const std::string& path, const std::vector<int16_t>& samples, rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    const rlimit bound = {limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(100);
    signal(SIGXFSZ, SIG_IGN);
    _exit(wav_write_mono16(path.c_str(), samples.data(), static_cast<int32_t>(samples.size()), 12000));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct LimitCase {
  const char* what;
  int32_t count;
  rlim_t limit;
};

std::ostream& operator<<(std::ostream& out, const LimitCase& c) { return out << c.what; }

class WavWriterSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(WavWriterSizeLimit, FailedWriteLeavesNoPartialFileAndTheEarlierOneWhole) {
  const LimitCase c = GetParam();
  const std::vector<int16_t> samples(static_cast<size_t>(c.count), 0x0102);
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  for (const bool with_earlier : {false, true}) {
    SCOPED_TRACE(with_earlier ? "an earlier file" : "no earlier file");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (with_earlier) write_bytes(dir / NAME, earlier);
    EXPECT_EQ(write_under_size_limit((dir / NAME).string(), samples, c.limit), 0);
    expect_only_earlier(dir.path(), NAME, with_earlier ? &earlier : nullptr);
  }
}

// A short file stays in stdio's buffer until the close, so the first two
// cases fail only in fclose; the others fail in the block write of samples.
INSTANTIATE_TEST_SUITE_P(Cases, WavWriterSizeLimit,
                         ::testing::Values(LimitCase{"close_nothing_fits", 10, 0},
                                           LimitCase{"close_header_cut", 10, 30},
                                           LimitCase{"close_last_byte_missing", 10, 63},
                                           LimitCase{"samples_none_fit", 96000, 44},
                                           LimitCase{"samples_half", 96000, 100000},
                                           LimitCase{"samples_last_byte_missing", 96000, 192043}),
                         [](const ::testing::TestParamInfo<LimitCase>& param_info) { return param_info.param.what; });

TEST(WavWriterSizeLimitControl, AFileThatFitsTheLimitIsWritten) {
  // The same limits with room for exactly the whole file succeed, so the
  // failures above come from the limit and nothing else.
  for (const int32_t count : {10, 96000}) {
    SCOPED_TRACE(count);
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::vector<int16_t> samples(static_cast<size_t>(count), 0x0102);
    const rlim_t whole = 44 + 2 * static_cast<rlim_t>(count);
    EXPECT_EQ(write_under_size_limit((dir / NAME).string(), samples, whole), 1);
    EXPECT_EQ(read_bytes(dir / NAME).size(), whole);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{NAME});
  }
}

#endif  // _WIN32

}  // namespace
