// SPDX-License-Identifier: MIT
// The studio's command line, which works without a display: --help and
// --version on standard output, an unknown option one line naming it with
// exit status 2, and no display one line with exit status 1 (the test runs
// with DISPLAY and WAYLAND_DISPLAY empty).
#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

test_support::ProgramResult run(std::vector<std::string> args) {
  args.insert(args.begin(), ENGINE_SOUND_STUDIO_PATH);
  return test_support::run_program(std::move(args), 20000);
}

TEST(StudioCommandLine, HelpAndVersionGoToStandardOutput) {
  const auto help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("usage: engine_sound_studio ", 0), 0u) << help.out;
  for (const char* option : {"--help", "--version"}) {
    EXPECT_NE(help.out.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << help.out;
  }
  EXPECT_NE(help.out.find("\nexample: engine_sound_studio "), std::string::npos) << help.out;
  const auto version = run({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, std::string("engine_sound_studio ") + ES_VERSION + "\n");
}

TEST(StudioCommandLine, WhatCannotWorkIsOneLineOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "engine_sound_studio: unknown option --bogus (see engine_sound_studio --help)\n"},
      {{"truck.wav", "-x"}, 2, "engine_sound_studio: unknown option -x (see engine_sound_studio --help)\n"},
      {{"truck.wav"}, 1, "engine_sound_studio: no display to open the window on (DISPLAY or WAYLAND_DISPLAY)\n"},
  };
  for (const Case& c : cases) {
    const auto r = run(c.args);
    EXPECT_EQ(r.exit_status, c.status) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(r.err, c.line) << c.args[0];
  }
}

}  // namespace
