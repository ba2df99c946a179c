// SPDX-License-Identifier: MIT
// The real engine_sound_render, run in a private working directory: the file
// it writes, byte for byte against the synthesiser, and how it ends when the
// file cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_sound.h"
#include "reference_stream.h"
#include "run_program.h"
#include "test_files.h"

namespace {

using namespace test_files;

constexpr const char* FILE_NAME = "halvik_9273_profile_576rpm.wav";
constexpr const char* MESSAGE = "wrote halvik_9273_profile_576rpm.wav\n";
constexpr int SAMPLES = 96000;

// Far beyond a normal run (milliseconds; about a second under sanitizers):
// only a hung program reaches it.
constexpr int RUN_LIMIT_MS = 60000;

struct RunOptions {
  std::vector<std::string> args;
  rlim_t file_size_limit = RLIM_INFINITY;  // SIGXFSZ left at its default: the program ignores it
  bool remove_working_directory = false;   // run in a directory deleted under it
  // Leaves a file under the name the program's first temporary file would
  // take (its process id survives the exec, and its first serial is 0).
  bool stale_temporary = false;
};

using RunResult = test_support::ProgramResult;

RunResult run_render(const test_files::fs::path& dir, const RunOptions& options = {}) {
  const std::string where = dir.string();
  std::vector<std::string> argv = {ENGINE_SOUND_RENDER_PATH};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  return test_support::run_program(std::move(argv), RUN_LIMIT_MS, [&] {
    // Only async-signal-safe calls between fork and exec.
    if (chdir(where.c_str()) != 0) _exit(120);
    if (options.remove_working_directory && rmdir(where.c_str()) != 0) _exit(121);
    if (options.stale_temporary) {
      char name[128];
      std::snprintf(name, sizeof name, "%s.tmp-%d-0", FILE_NAME, static_cast<int>(getpid()));
      const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0 || write(fd, "stale", 5) != 5 || close(fd) != 0) _exit(123);
    }
    if (options.file_size_limit != RLIM_INFINITY) {
      const rlimit bound = {options.file_size_limit, options.file_size_limit};
      if (setrlimit(RLIMIT_FSIZE, &bound) != 0) _exit(122);
      signal(SIGXFSZ, SIG_DFL);  // as a shell gives it: the default kills the process
    }
  });
}

// What the file must hold: the engine started at 576 rpm with every layer on,
// each sample converted to 16 bits at gain 1.6 by the toolkit's own rule.
std::vector<int16_t> reference_samples() {
  return test_support::reference_stream(test_support::engine_on_state(), SAMPLES);
}

struct ConversionCase {
  float sample;
  int16_t value;
};

TEST(RenderConversion, PinnedSynthesiserSamples) {
  const ConversionCase cases[] = {{0.0f, 0},         {0.1f, 5095},     {0.5f, 22913},
                                  {-0.5f, -22913},   {0.7f, 30541},    {1.0f, 32767},
                                  {-1.0f, -32767},   {2.0f, 32767},    {-3.0f, -32767},
                                  {-2.857f, -32767}, {2.857f, 32767}};
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(engine_sample_s16(c.sample), c.value) << c.sample;
  }
}

TEST(RenderConversion, FullScaleIsReachedNearPointSevenSixTwo) {
  // y reaches 1 at x = 1/0.82, i.e. a sample of about 0.7622: just below, the
  // value is still short of full scale; just above, it is full scale.
  EXPECT_EQ(engine_sample_s16(0.760f), 32689);
  EXPECT_EQ(engine_sample_s16(0.765f), 32767);
  EXPECT_EQ(engine_sample_s16(-0.760f), -32689);
  EXPECT_EQ(engine_sample_s16(-0.765f), -32767);
}

TEST(RenderProgram, WritesTheProfileFileInTheWorkingDirectory) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const RunResult run = run_render(dir.path());
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, MESSAGE);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{FILE_NAME});

  // The permissions of a file created in place (0666 less the umask), not the
  // owner-only ones of a typical temporary file.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat((dir / FILE_NAME).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666 & ~mask);

  const std::vector<uint8_t> bytes = read_bytes(dir / FILE_NAME);
  ASSERT_EQ(bytes.size(), 192044u);
  EXPECT_EQ(text_at(bytes, 0, 4), "RIFF");
  EXPECT_EQ(u32_at(bytes, 4), 192036u);
  EXPECT_EQ(text_at(bytes, 8, 8), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 16), 16u);
  EXPECT_EQ(u16_at(bytes, 20), 1u);
  EXPECT_EQ(u16_at(bytes, 22), 1u);
  EXPECT_EQ(u32_at(bytes, 24), 12000u);
  EXPECT_EQ(u32_at(bytes, 28), 24000u);
  EXPECT_EQ(u16_at(bytes, 32), 2u);
  EXPECT_EQ(u16_at(bytes, 34), 16u);
  EXPECT_EQ(text_at(bytes, 36, 4), "data");
  EXPECT_EQ(u32_at(bytes, 40), 192000u);

  const std::vector<int16_t> expected = reference_samples();
  std::vector<int16_t> stored(SAMPLES);
  for (int i = 0; i < SAMPLES; ++i) stored[i] = static_cast<int16_t>(u16_at(bytes, 44 + 2 * static_cast<size_t>(i)));
  int mismatches = 0;
  for (int i = 0; i < SAMPLES && mismatches < 5; ++i) {
    if (stored[i] != expected[i]) {
      ++mismatches;
      ADD_FAILURE() << "sample " << i << ": file " << stored[i] << ", synthesiser " << expected[i];
    }
  }
  // The recording is sound, not silence, both in the start-up (first 2.6 s)
  // and at idle, and the conversion never gives -32768.
  const auto start_up = std::minmax_element(stored.begin(), stored.begin() + 31200);
  const auto idle = std::minmax_element(stored.begin() + 31200, stored.end());
  EXPECT_LT(*start_up.first, -1000);
  EXPECT_GT(*start_up.second, 1000);
  EXPECT_LT(*idle.first, -1000);
  EXPECT_GT(*idle.second, 1000);
  EXPECT_GT(*std::min_element(stored.begin(), stored.end()), -32768);
}

TEST(RenderProgram, RunsAreIdenticalWhateverTheArguments) {
  TempDir plain;
  TempDir with_args;
  ASSERT_FALSE(plain.path().empty());
  ASSERT_FALSE(with_args.path().empty());
  const RunResult first = run_render(plain.path());
  ASSERT_EQ(first.exit_status, 0);
  const std::vector<uint8_t> reference = read_bytes(plain / FILE_NAME);
  ASSERT_EQ(reference.size(), 192044u);

  const std::vector<std::vector<std::string>> argument_sets = {
      {},
      {"--help"},
      {"-o", "other.wav", "--rpm", "2200"},
      {"", "x y", "halvik_9273_profile_576rpm.wav"},
  };
  for (const auto& args : argument_sets) {
    SCOPED_TRACE(args.empty() ? std::string("(none)") : args.front());
    RunOptions options;
    options.args = args;
    const RunResult run = run_render(with_args.path(), options);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, MESSAGE);
    EXPECT_EQ(read_bytes(with_args / FILE_NAME), reference);
    EXPECT_EQ(entries(with_args.path()), std::set<std::string>{FILE_NAME});
  }
}

TEST(RenderProgram, ReplacesAnExistingFile) {
  TempDir fresh;
  ASSERT_FALSE(fresh.path().empty());
  ASSERT_EQ(run_render(fresh.path()).exit_status, 0);
  const std::vector<uint8_t> reference = read_bytes(fresh / FILE_NAME);

  // Longer than the new file, shorter, and one that holds other WAV-like bytes.
  const std::vector<std::vector<uint8_t>> earlier_files = {
      std::vector<uint8_t>(400000, 0x5A),
      std::vector<uint8_t>(100, 0x00),
      std::vector<uint8_t>(reference.begin(), reference.begin() + 44),
  };
  for (const auto& earlier : earlier_files) {
    SCOPED_TRACE(earlier.size());
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    write_bytes(dir / FILE_NAME, earlier);
    const RunResult run = run_render(dir.path());
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.out, MESSAGE);
    EXPECT_EQ(read_bytes(dir / FILE_NAME), reference);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{FILE_NAME});
  }
}

TEST(RenderProgram, StepsOverAStaleTemporaryFileOfTheSameName) {
  // A killed earlier process with the same id can have left one behind: it
  // is neither written into nor removed, and the file still comes out whole.
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  RunOptions options;
  options.stale_temporary = true;
  const RunResult run = run_render(dir.path(), options);
  ASSERT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, MESSAGE);
  const std::set<std::string> names = entries(dir.path());
  ASSERT_EQ(names.size(), 2u);
  ASSERT_EQ(names.count(FILE_NAME), 1u);
  for (const std::string& name : names) {
    if (name != FILE_NAME) {
      EXPECT_EQ(read_bytes(dir / name), (std::vector<uint8_t>{'s', 't', 'a', 'l', 'e'}));
    }
  }
  EXPECT_EQ(read_bytes(dir / FILE_NAME).size(), 192044u);
}

// The one line a failure prints on standard error: the file and the reason.
std::string failure_line(const char* reason) {
  return std::string("engine_sound_render: ") + FILE_NAME + ": " + reason + "\n";
}

TEST(RenderProgramFailure, DeletedWorkingDirectoryExitsOneWithTheReason) {
  // Nothing can be created in a directory that has been removed, not even by
  // root, so the file cannot be opened at all.
  TempDir parent;
  ASSERT_FALSE(parent.path().empty());
  const auto doomed = parent / "gone";
  ASSERT_TRUE(test_files::fs::create_directory(doomed));
  RunOptions options;
  options.remove_working_directory = true;
  const RunResult run = run_render(doomed, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, failure_line(std::strerror(ENOENT)));
  EXPECT_FALSE(test_files::fs::exists(doomed));
  EXPECT_TRUE(entries(parent.path()).empty());
}

TEST(RenderProgramFailure, TargetNameHeldByADirectoryExitsOneWithTheReason) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(test_files::fs::create_directory(dir / FILE_NAME));
  write_bytes(dir / FILE_NAME / "inside", {1, 2, 3});
  const RunResult run = run_render(dir.path());
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, failure_line(std::strerror(EISDIR)));
  EXPECT_EQ(entries(dir.path()), std::set<std::string>{FILE_NAME});
  EXPECT_EQ(entries(dir / FILE_NAME), std::set<std::string>{"inside"});
}

struct MidwayFailureCase {
  const char* what;
  rlim_t limit;  // bytes the file may grow to
};

std::ostream& operator<<(std::ostream& out, const MidwayFailureCase& c) { return out << c.what; }

class RenderProgramWriteFailsMidway : public ::testing::TestWithParam<MidwayFailureCase> {};

TEST_P(RenderProgramWriteFailsMidway, ExitsOneWithTheReasonAndLeavesNoPartialFile) {
  const MidwayFailureCase c = GetParam();
  const std::vector<uint8_t> earlier(250000, 0x33);  // longer than the limit: never opened for writing
  for (const bool with_earlier : {false, true}) {
    SCOPED_TRACE(with_earlier ? "an earlier file" : "no earlier file");
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    if (with_earlier) write_bytes(dir / FILE_NAME, earlier);
    RunOptions options;
    options.file_size_limit = c.limit;
    const RunResult run = run_render(dir.path(), options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, failure_line(std::strerror(EFBIG)));
    expect_only_earlier(dir.path(), FILE_NAME, with_earlier ? &earlier : nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderProgramWriteFailsMidway,
                         ::testing::Values(MidwayFailureCase{"nothing_fits", 0},
                                           MidwayFailureCase{"header_only", 44},
                                           MidwayFailureCase{"first_second", 24044},
                                           MidwayFailureCase{"half", 96022},
                                           MidwayFailureCase{"last_byte_missing", 192043}),
                         [](const ::testing::TestParamInfo<MidwayFailureCase>& param_info) {
                           return param_info.param.what;
                         });

TEST(RenderProgramSizeLimitControl, ALimitWithRoomForTheFileIsNoFailure) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  RunOptions options;
  options.file_size_limit = 192044;
  const RunResult run = run_render(dir.path(), options);
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out, MESSAGE);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(read_bytes(dir / FILE_NAME).size(), 192044u);
}

// SIGTERM or SIGINT the moment the temporary file appears (inotify tells),
// forty times: the program either ends by the signal with no temporary file
// left, or had already put the whole file in place.
TEST(RenderProgramSignals, ASignalDuringTheWriteLeavesNoTemporaryFile) {
  int ended_by_signal = 0;
  for (int run = 0; run < 40; ++run) {
    const int number = run % 2 == 0 ? SIGTERM : SIGINT;
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    bool signalled = false;
    const int status = test_support::run_signalled_at_temporary_file(
        {ENGINE_SOUND_RENDER_PATH}, dir.path().string(), dir.path().string(), number, 10000, &signalled);
    ASSERT_NE(status, -1);
    SCOPED_TRACE(::testing::Message() << "run " << run << ", signal " << number);
    EXPECT_TRUE(signalled);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), number);
      ++ended_by_signal;
      EXPECT_TRUE(entries(dir.path()).empty() || entries(dir.path()) == std::set<std::string>{FILE_NAME});
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      EXPECT_EQ(entries(dir.path()), std::set<std::string>{FILE_NAME});
    }
    if (entries(dir.path()).count(FILE_NAME) == 1) {
      EXPECT_EQ(read_bytes(dir.path() / FILE_NAME).size(), 192044u);
    }
  }
  // Most runs are caught inside the write; the check above is what counts.
  EXPECT_GT(ended_by_signal, 0);
  std::printf("%d of 40 runs ended by the signal during the write\n", ended_by_signal);
}

}  // namespace
