// SPDX-License-Identifier: MIT
// The outputs of engine_sound_import and engine_sound_analyze, all in place
// or none: a file-size limit, an output that cannot be written after others
// could, and SIGTERM or SIGINT while the outputs are written each leave the
// earlier files as they were and no temporary file behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"
#include "temp_dir.h"

namespace {

using test_support::entries;
using test_support::read_bytes;
using test_support::TempDir;
namespace fs = test_support::fs;

const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";
const std::vector<std::string> IMPORT_OUTPUTS = {"p.cpp", "p.esprofile", "p.wav", "p.png"};

// The import's four outputs into `dir`, and the bus recording.
std::vector<std::string> import_args(const fs::path& dir) {
  return {ENGINE_SOUND_IMPORT_PATH, "--out",    (dir / "p.cpp").string(),    "--save", (dir / "p.esprofile").string(),
          "--preview",              (dir / "p.wav").string(), "--report", (dir / "p.png").string(), BUS};
}

// Earlier outputs under every name, each its own bytes.
std::map<std::string, std::string> earlier_outputs(const fs::path& dir, const std::vector<std::string>& names) {
  std::map<std::string, std::string> files;
  for (const std::string& name : names) {
    files[name] = "an earlier " + name;
    test_support::write_text(dir / name, files[name]);
  }
  return files;
}

std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const std::string& name : entries(dir)) {
    if (fs::is_directory(dir / name)) continue;
    const std::vector<uint8_t> b = read_bytes(dir / name);
    files[name] = std::string(b.begin(), b.end());
  }
  return files;
}

void limit_file_size(rlim_t bytes) {
  const rlimit limit{bytes, bytes};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
}

TEST(ToolOutputs, AFileSizeLimitIsAWriteErrorAndNoOutputIsReplaced) {
  {
    // The preview is 144 KB, the report larger: 100 KB lets the small ones
    // through and stops the others.
    TempDir dir;
    const auto before = earlier_outputs(dir.path(), IMPORT_OUTPUTS);
    const auto r = test_support::run_program(import_args(dir.path()), 60000, [] { limit_file_size(100000); });
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find(": cannot be written (File too large)\n"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(contents(dir.path()), before);
  }
  {
    TempDir dir;
    const auto before = earlier_outputs(dir.path(), {"a.png"});
    const auto r = test_support::run_program(
        {ENGINE_SOUND_ANALYZE_PATH, "--png", (dir / "a.png").string(), BUS}, 60000, [] { limit_file_size(10000); });
    EXPECT_EQ(r.exit_status, 1) << r.err;
    EXPECT_NE(r.err.find("a.png: cannot write the picture"), std::string::npos) << r.err;
    EXPECT_EQ(contents(dir.path()), before);
  }
}

TEST(ToolOutputs, AnOutputThatCannotBeWrittenKeepsTheOthersFromBeingReplaced) {
  // The report's name is a directory; the files before it are complete by
  // then, and none may be moved into place.
  TempDir dir;
  const auto before = earlier_outputs(dir.path(), {"p.cpp", "p.esprofile", "p.wav"});
  fs::create_directory(dir / "p.png");
  const auto r = test_support::run_program(import_args(dir.path()), 60000);
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(r.err.find("p.png: cannot be written (Is a directory)"), std::string::npos) << r.err;
  EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"p.cpp", "p.esprofile", "p.wav", "p.png"}));
  EXPECT_EQ(contents(dir.path()), before);
  EXPECT_TRUE(fs::is_empty(dir / "p.png"));
}

// SIGTERM or SIGINT the moment the first temporary file appears (inotify
// tells): the import ends by the signal with every earlier output as it was
// and no temporary file, or had already put all of its outputs in place.
TEST(ToolOutputs, ASignalWhileTheOutputsAreWrittenLeavesAllOrNone) {
  int ended_by_signal = 0;
  for (int run = 0; run < 10; ++run) {
    const int number = run % 2 == 0 ? SIGTERM : SIGINT;
    TempDir dir;
    const auto before = earlier_outputs(dir.path(), IMPORT_OUTPUTS);
    bool signalled = false;
    const int status = test_support::run_signalled_at_temporary_file(import_args(dir.path()), dir.path().string(), "",
                                                                     number, 30000, &signalled);
    ASSERT_NE(status, -1);
    SCOPED_TRACE(::testing::Message() << "run " << run << ", signal " << number);
    EXPECT_TRUE(signalled);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"p.cpp", "p.esprofile", "p.wav", "p.png"}));
    const auto after = contents(dir.path());
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), number);
      ++ended_by_signal;
      EXPECT_EQ(after, before);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
      for (const auto& [name, text] : before) EXPECT_NE(after.at(name), text) << name;
    }
  }
  std::printf("ended by the signal in %d of 10 runs\n", ended_by_signal);
  EXPECT_GT(ended_by_signal, 0);
}

}  // namespace
