// SPDX-License-Identifier: MIT
// engine_sound_import --save and engine_sound_convert as a user runs them:
// the profile file and the C++ bank file agree byte for byte whichever way
// they are made, the built-in banks go out as the library writes them, and
// every bad input or command line is refused with one line.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine_banks.h"
#include "profile_file.h"
#include "run_program.h"
#include "temp_dir.h"

namespace {

using test_support::entries;
using test_support::read_bytes;
using test_support::TempDir;

// Runs the import and convert programs as child processes on files in a temporary directory, then
// compares exit statuses, printed text and file bytes. One test follows a recording through the
// import and back out of the converter, one holds the built-in banks against the library's own
// encoding, and one collects refusals and the help texts. Each test makes its own directory, so
// they share only the recording's path and the run helpers.
const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";

// The program's path goes in front of its arguments, as the first element of the child's command.
// The limit is in milliseconds, so a run gets two minutes.
test_support::ProgramResult run(const char* program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return test_support::run_program(std::move(args), 120000);
}

test_support::ProgramResult convert(std::vector<std::string> args) {
  return run(ENGINE_SOUND_CONVERT_PATH, std::move(args));
}

TEST(ProfileConvert, ImportSaveAndTheConverterAgreeByteForByte) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string cpp = (dir / "bus.cpp").string(), saved = (dir / "bus.esprofile").string();
  // One run writes both files, so the source and the profile come from the same analysis and can
  // be compared byte for byte later.
  const auto imported = run(ENGINE_SOUND_IMPORT_PATH, {"--min-rpm", "800", "--out", cpp, "--save", saved, BUS});
  ASSERT_EQ(imported.exit_status, 0) << imported.err;

  ProfileFile file;
  std::string error;
  ASSERT_EQ(profile_file_read(saved, &file, &error), 1) << error;
  // The profile keeps the recording's path as it was given on the command line.
  EXPECT_EQ(file.recordings, std::vector<std::string>{BUS});
  EXPECT_EQ(file.options.min_rpm, 800.0);
  // No cylinder count was passed, so this is the value the import stores by itself.
  EXPECT_EQ(file.options.cylinders, 4);

  // The file as the C++ bank file: the import's own --out, to the byte.
  const std::string converted = (dir / "converted.cpp").string();
  // The output's extension chooses the format: .cpp here, .esprofile in the second conversion
  // below.
  const auto to_cpp = convert({saved, converted});
  ASSERT_EQ(to_cpp.exit_status, 0) << to_cpp.err;
  // Joining the two streams checks in one step that a successful conversion prints nothing on
  // either.
  EXPECT_EQ(to_cpp.out + to_cpp.err, "");
  EXPECT_TRUE(read_bytes(converted) == read_bytes(cpp));
  // And written again as a file: the same bytes.
  const std::string again = (dir / "again.esprofile").string();
  ASSERT_EQ(convert({saved, again}).exit_status, 0);
  EXPECT_TRUE(read_bytes(again) == read_bytes(saved));
}

TEST(ProfileConvert, TheBuiltInBanksGoOutAsTheLibraryWritesThemAndAsTheSameSource) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = (dir / "built_in.esprofile").string();
  ASSERT_EQ(convert({"--built-in", file}).exit_status, 0);
  ProfileFile expected;
  std::vector<uint8_t> bytes;
  std::string error;
  // The expected bytes are built in this process from the linked bank table, so the converter is
  // not merely compared with itself.
  ASSERT_EQ(profile_file_from_table(engine_banks, &expected, &error), 1) << error;
  ASSERT_EQ(profile_file_encode(expected, &bytes, &error), 1) << error;
  EXPECT_TRUE(read_bytes(file) == bytes);

  // Two routes to the same source: straight from the built-in table, and through the profile file
  // written above. A value lost in the file that shows in the source would make them differ.
  const std::string direct = (dir / "direct.cpp").string(), through = (dir / "through.cpp").string();
  ASSERT_EQ(convert({"--built-in", direct}).exit_status, 0);
  ASSERT_EQ(convert({file, through}).exit_status, 0);
  const std::vector<uint8_t> text = read_bytes(direct);
  EXPECT_TRUE(text == read_bytes(through));
  // Equality alone would also hold for two empty files, so one bank's definition must be found at
  // the start of a line.
  EXPECT_NE(std::string(text.begin(), text.end()).find("\nextern const GrainBank halvik_exhaust_bark_high = {\n"),
            std::string::npos);
}

TEST(ProfileConvert, BadInputsAndCommandLinesAreRefusedWithOneLine) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string good = (dir / "good.esprofile").string();
  ASSERT_EQ(convert({"--built-in", good}).exit_status, 0);
  std::vector<uint8_t> cut = read_bytes(good);
  // The full size is kept before the cut because the expected message states both sizes.
  const size_t whole = cut.size();
  cut.resize(whole / 2);
  const std::string damaged = (dir / "cut.esprofile").string(), text = (dir / "notes.esprofile").string();
  test_support::write_bytes(damaged, cut);
  test_support::write_text(text, "hello\n");
  // Outputs get a subdirectory of their own, apart from the input files, so that anything found in
  // it was left by a refused run.
  const std::string out = (dir / "out" / "x.cpp").string();
  std::filesystem::create_directory(dir / "out");
  struct Case {
    std::vector<std::string> args;
    // 1 for an input file that cannot be used, 2 for a wrong command line.
    int status;
    std::string err;  // the whole of standard error
  };
  // With --built-in the single path is the output, so `good` fills that place and `out` is the one
  // too many. Without the option, two paths are accepted and the third is refused.
  const Case cases[] = {
      {{damaged, out}, 1,
       "engine_sound_convert: " + damaged + ": truncated (" + std::to_string(cut.size()) + " of " +
           std::to_string(whole) + " bytes)\n"},
      {{text, out}, 1, "engine_sound_convert: " + text + ": not an engine sound profile (.esprofile)\n"},
      {{good, (dir / "out" / "x.wav").string()}, 2,
       "engine_sound_convert: " + (dir / "out" / "x.wav").string() +
           ": the output is a .cpp or a .esprofile file (see engine_sound_convert --help)\n"},
      {{"--bulit-in", out}, 2,
       "engine_sound_convert: unknown option --bulit-in (did you mean --built-in?) (see engine_sound_convert --help)\n"},
      {{"--built-in", good, out}, 2,
       "engine_sound_convert: one input and one output, not " + out + " (see engine_sound_convert --help)\n"},
      {{good}, 2, "engine_sound_convert: no output (see engine_sound_convert --help)\n"},
      {{good, out, out}, 2,
       "engine_sound_convert: one input and one output, not " + out + " (see engine_sound_convert --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const auto r = convert(c.args);
    EXPECT_EQ(r.exit_status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // Checked after each case, so a stray file is first reported under the run that left it.
    EXPECT_TRUE(entries(dir / "out").empty());
  }
  const auto help = convert({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  EXPECT_EQ(help.out.rfind("usage: engine_sound_convert [OPTION]... FROM TO\n", 0), 0u);
  EXPECT_NE(help.out.find("\n  --built-in "), std::string::npos);
  EXPECT_NE(help.out.find("\nexample: "), std::string::npos);
  EXPECT_EQ(help.err, "");
  const auto version = convert({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  // Only the name is compared, which leaves the version number free to change.
  EXPECT_EQ(version.out.rfind("engine_sound_convert ", 0), 0u);

  // The import's --save takes only a profile file's name.
  const auto wrong = run(ENGINE_SOUND_IMPORT_PATH, {"--save", (dir / "out" / "p.wav").string(), BUS});
  // The recording itself is good, so the refusal comes from the .wav name given to --save.
  EXPECT_EQ(wrong.exit_status, 2);
  EXPECT_TRUE(entries(dir / "out").empty());
}

}  // namespace
