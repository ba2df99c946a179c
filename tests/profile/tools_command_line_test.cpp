// SPDX-License-Identifier: MIT
// The command lines of engine_sound_import and engine_sound_analyze as users
// type them: --help and --version, every kind of bad option or value (one
// line naming it, exit status 2), and outputs that would overwrite an input
// or each other, refused before anything is read or written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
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

// Runs the two tools as child processes and judges them by what a user can see: exit status,
// standard output, standard error and the files left behind. Except for the help and version test,
// each test walks a table of argument lists, passes each through run(), and compares the message
// with the text in the table. The cases work in temporary directories, so a directory listing
// shows whether a refused or failed run left a file.
const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";

struct Tool {
  const char* name;
  const char* path;
  std::vector<const char*> options;  // every option its help must list
};

const Tool IMPORT = {"engine_sound_import", ENGINE_SOUND_IMPORT_PATH,
                     {"--cylinders", "--min-rpm", "--max-rpm", "--out", "--preview", "--report", "--save"}};
const Tool ANALYZE = {"engine_sound_analyze", ENGINE_SOUND_ANALYZE_PATH,
                      {"--cylinders", "--from", "--to", "--hop", "--rpm", "--min-rpm", "--max-rpm", "--fixed-rpm",
                       "--track", "--png"}};

// Takes `args` by value because the tool's path is inserted in front as the program to start; the
// callers' tables stay unchanged for their later checks.
test_support::ProgramResult run(const Tool& tool, std::vector<std::string> args) {
  args.insert(args.begin(), tool.path);
  return test_support::run_program(std::move(args), 60000);
}

TEST(ToolsCommandLine, HelpAndVersionGoToStandardOutput) {
  for (const Tool* tool : {&IMPORT, &ANALYZE}) {
    SCOPED_TRACE(tool->name);
    const auto help = run(*tool, {"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.err, "");
    // rfind with position 0 can match only at the very start, so this is a prefix test: the result
    // is 0 or npos.
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool->name + " ", 0), 0u) << help.out;
    // One line per option, the option first on its line.
    for (const char* option : tool->options) {
      // The newline and two spaces tie the match to the start of a line, and the trailing space
      // keeps a longer option with the same beginning from counting.
      EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << help.out;
    }
    EXPECT_NE(help.out.find(std::string("\nexample: ") + tool->name + " "), std::string::npos) << help.out;
    // --help wins wherever it stands, before any file is looked at.
    EXPECT_EQ(run(*tool, {"no_such.wav", "--help"}).out, help.out);

    const auto version = run(*tool, {"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The whole output is compared, so the tools must be built with the same ES_VERSION as this
    // test.
    EXPECT_EQ(version.out, std::string(tool->name) + " " + ES_VERSION + "\n");
  }
}

TEST(ToolsCommandLine, AnOptionThatCannotWorkIsOneLineNamingItAndExitTwo) {
  struct Case {
    const Tool* tool;
    std::vector<std::string> args;
    // The start of the message after "<tool>: "; a case may stop early, as "--hop nan: not a step"
    // does.
    std::string says;
  };
  const std::string r = BUS;
  // Some values pass a simpler check and must still be refused: "dir/.png" has the right ending
  // but nothing before it, 1e-17 is positive but far below 0.05, and nan and inf are accepted by
  // the standard number parsers. In "--from -1" the value begins with a dash, yet must be reported
  // as a bad time, not as an unknown option.
  const Case cases[] = {
      {&IMPORT, {"--preveiw", "p.wav", r}, "unknown option --preveiw (did you mean --preview?)"},
      {&ANALYZE, {"--hepl"}, "unknown option --hepl (did you mean --help?)"},
      {&ANALYZE, {"-x", r}, "unknown option -x"},
      {&IMPORT, {r, "--preview"}, "--preview needs a value (FILE.wav)"},
      {&IMPORT, {"--preview", "p.mp3", r}, "--preview p.mp3: writes a WAV file, so its name ends in .wav"},
      {&IMPORT, {"--report", "p.jpg", r}, "--report p.jpg: writes a PNG picture, so its name ends in .png"},
      {&IMPORT, {"--out", "p.h", r}, "--out p.h: writes C++ source, so its name ends in .cpp"},
      {&IMPORT, {"--save", "p.bin", r}, "--save p.bin: writes a profile file, so its name ends in .esprofile"},
      {&ANALYZE, {"--png", "dir/.png", r}, "--png dir/.png: writes a PNG picture"},
      {&IMPORT, {"--cylinders", "0", r}, "--cylinders 0: not a whole number from 1 to 16"},
      {&IMPORT, {"--min-rpm", "fast", r}, "--min-rpm fast: not a speed from 100 to 10000 rpm"},
      {&IMPORT, {"--min-rpm", "3000", "--max-rpm", "1000", r}, "--min-rpm 3000 is not below --max-rpm 1000"},
      {&ANALYZE, {"--hop", "1e-17", r}, "--hop 1e-17: not a step from 0.05 to 600 s"},
      {&ANALYZE, {"--hop", "nan", r}, "--hop nan: not a step"},
      {&ANALYZE, {"--from", "-1", r}, "--from -1: not a time from 0 to 600 s"},
      {&ANALYZE, {"--from", "5", "--to", "2", r}, "--to 2 is not after --from 5"},
      {&ANALYZE, {"--rpm", "800,,1200", r}, "--rpm 800,,1200: not a list of speeds"},
      {&ANALYZE, {"--fixed-rpm", "inf", r}, "--fixed-rpm inf: not a speed"},
      {&ANALYZE, {"--track"}, "no recording given"},
      {&IMPORT, {}, "no recording given"},
      {&IMPORT, {r + "@fast"}, r + ": the speed 'fast' after '@' is not a number from 100 to 10000 rpm"},
      {&IMPORT, {r + "@50"}, r + ": the speed '50' after '@' is not a number from 100 to 10000 rpm"},
      {&IMPORT, {r + "@800-12000"}, r + ": the speed '800-12000' after '@' is not two numbers from 100 to 10000 rpm"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The child inherits this directory, so a relative output such as p.wav would land here and be
    // seen by the listing below. The tool's own path has to be absolute to be found from here.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const auto result = run(*c.tool, c.args);
    // Leaves the directory before `dir` goes out of scope at the end of the pass. The process
    // stays in "/" afterwards, so later tests cannot count on the directory they were started
    // from.
    ASSERT_EQ(chdir("/"), 0);
    SCOPED_TRACE(std::string(c.tool->name) + " " + c.says);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind(std::string(c.tool->name) + ": " + c.says, 0), 0u) << result.err;
    // Exactly one newline: usage text or a second message after the error would fail here.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

// Windows that the recording cannot hold are a failed run, not an empty
// result: one line naming the file, exit status 1, no picture.
TEST(ToolsCommandLine, WindowsTheRecordingCannotHoldAreAnErrorAndNothingIsWritten) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // A 1 s window has to fit whole: from 2.50 s it would end at 3.50 s, past the 2.88 s recording.
  // With --to 0.7 alone the search starts at 0.50 s, which leaves only 0.20 s.
  const Case cases[] = {
      {{"--from", "500"}, "nothing to measure from 500.00 s: the recording is 2.88 s long"},
      {{"--rpm", "1000", "--from", "100"}, "nothing to measure from 100.00 s: the recording is 2.88 s long"},
      {{"--to", "0.7"}, "no 1 s window fits between 0.50 s and 0.70 s"},
      {{"--from", "2.5"}, "no 1 s window fits between 2.50 s and 2.88 s"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> args = c.args;
    // A picture is asked for in every case, so the empty directory checked below means that it was
    // not written.
    for (const std::string& a : {std::string("--png"), (dir / "a.png").string(), BUS}) args.push_back(a);
    const auto result = run(ANALYZE, args);
    SCOPED_TRACE(c.says);
    EXPECT_EQ(result.exit_status, 1);
    // The full text is compared here, including the final newline, so nothing may come before or
    // after the one line.
    EXPECT_EQ(result.err, "engine_sound_analyze: " + BUS + ": " + c.says + "\n");
    EXPECT_TRUE(entries(dir.path()).empty());
  }
}

TEST(ToolsCommandLine, AnOutputThatIsAnInputOrNamedTwiceIsRefusedBeforeAnythingIsRead) {
  TempDir dir;
  const fs::path rec = dir / "rec.wav";
  // Works on a copy, so a tool that did overwrite its input would not damage the fixture other
  // tests read.
  fs::copy_file(BUS, rec);
  const std::vector<uint8_t> bytes = read_bytes(rec);
  // The link's target is relative to the link's own directory. Its name ends in .png so that the
  // rule on file endings is met and the comparison with the input decides.
  fs::create_symlink("rec.wav", dir / "link.png");
  fs::create_symlink("rec.wav", dir / "link.wav");
  // A hard link has no target to resolve: only the file's identity, not its path, shows that it is
  // the recording.
  fs::create_hard_link(rec, dir / "hard.png");
  fs::create_directory(dir / "sub");
  // Two outputs under two names: one through a link to where the other goes
  // (not there yet), one a second name of an earlier output.
  fs::create_symlink("out.wav", dir / "alias.png");
  test_support::write_text(dir / "old.wav", "an earlier preview");
  fs::create_hard_link(dir / "old.wav", dir / "old.png");
  const std::string d = dir.path().string();
  // Taken once all links are in place; out.wav, new.wav, a.cpp and b.cpp are not there yet, so
  // creating one of them changes the listing.
  const std::set<std::string> before = entries(dir.path());
  struct Case {
    const Tool* tool;
    std::vector<std::string> args;
    std::string says;
  };
  // The same file is reached by equal paths, by a path through "sub/..", by symbolic links and by
  // hard links. With "rec.wav@800" the speed has to be split off before the names can be compared.
  const Case cases[] = {
      {&IMPORT, {"--preview", d + "/rec.wav", d + "/rec.wav"}, d + "/rec.wav: is also the input " + d + "/rec.wav"},
      {&IMPORT, {"--preview", d + "/./sub/../rec.wav", d + "/rec.wav@800"}, "is also the input"},
      {&IMPORT, {"--preview", d + "/link.wav", d + "/rec.wav"}, d + "/link.wav: is also the input"},
      {&IMPORT, {"--report", d + "/hard.png", d + "/rec.wav"}, d + "/hard.png: is also the input"},
      {&IMPORT, {"--preview", d + "/new.wav", "--report", d + "/link.png", d + "/rec.wav"}, "is also the input"},
      {&IMPORT, {"--out", d + "/a.cpp", "--out", d + "/b.cpp", d + "/rec.wav"}, "--out given twice"},
      {&IMPORT, {"--preview", d + "/out.wav", "--report", d + "/alias.png", d + "/rec.wav"},
       d + "/alias.png: named as two outputs (also as " + d + "/out.wav)"},
      {&IMPORT, {"--preview", d + "/old.wav", "--report", d + "/old.png", d + "/rec.wav"}, "named as two outputs"},
      {&ANALYZE, {"--png", d + "/link.png", d + "/rec.wav"}, d + "/link.png: is also the input"},
      {&ANALYZE, {"--png", d + "/hard.png", d + "/rec.wav"}, d + "/hard.png: is also the input"},
  };
  for (const Case& c : cases) {
    const auto result = run(*c.tool, c.args);
    SCOPED_TRACE(std::string(c.tool->name) + " " + c.says);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.out, "");
    // Searches anywhere in the line, since some cases give only its middle, such as "is also the
    // input".
    EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(entries(dir.path()), before);
    // Writing through a link would leave the names unchanged, so the recording's bytes are
    // compared as well.
    EXPECT_TRUE(read_bytes(rec) == bytes);
  }
}

}  // namespace
