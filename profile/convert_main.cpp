// SPDX-License-Identifier: MIT
// engine_sound_convert: a saved profile as the C++ bank file the two
// programs and the firmware are built with, and the built-in banks as a
// profile file.
//
//   engine_sound_convert FROM TO
//     FROM   a profile file (.esprofile), or --built-in for the banks this
//            program was built with
//     TO     FILE.cpp: the banks as an engine_grains.cpp (cmake
//            -DES_GRAINS=FILE.cpp), the same bytes engine_sound_import
//            --out writes for the same profile;
//            FILE.esprofile: the profile file, the same bytes
//            engine_sound_import --save writes
//
// Exit status 0; 1 when the input is bad or the output cannot be written
// (one line on standard error naming the file and what is wrong, nothing
// written); 2 for a bad command line.
#include <cstdio>
#include <string>

#include "engine_banks.h"
#include "profile_file.h"
#include "profile_import.h"

namespace {

const char* const USAGE =
    "usage: engine_sound_convert FROM TO\n"
    "  FROM           a profile file (.esprofile), or --built-in for the banks this\n"
    "                 program was built with\n"
    "  TO             FILE.cpp: the banks as an engine_grains.cpp, to build with\n"
    "                 cmake -DES_GRAINS=FILE.cpp; FILE.esprofile: a profile file\n"
    "  --help         this text\n"
    "  --version      the program's version\n"
    "example: engine_sound_convert mine.esprofile mine_grains.cpp\n";

int bad_command_line(const std::string& what) {
  std::fprintf(stderr, "engine_sound_convert: %s (see engine_sound_convert --help)\n", what.c_str());
  return 2;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "engine_sound_convert: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string from, to;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(USAGE, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("engine_sound_convert %s\n", ES_VERSION);
      return 0;
    }
    if (a.size() > 1 && a[0] == '-' && a != "--built-in") return bad_command_line("unknown option " + a);
    if (from.empty()) {
      from = a;
    } else if (to.empty()) {
      to = a;
    } else {
      return bad_command_line("one input and one output, not " + a);
    }
  }
  if (to.empty()) return bad_command_line(from.empty() ? "no input and no output" : "no output");
  const bool to_source = to.size() > 4 && to.compare(to.size() - 4, 4, ".cpp") == 0;
  if (!to_source && !profile_file_named(to)) {
    return bad_command_line(to + ": the output is a .cpp or a " + std::string(PROFILE_FILE_EXTENSION) + " file");
  }

  ProfileFile file;
  std::string error;
  if (from == "--built-in") {
    if (!profile_file_from_table(engine_banks, &file, &error)) return fail("built-in banks: " + error);
  } else if (!profile_file_read(from, &file, &error)) {
    return fail(error);
  }
  if (!to_source) return profile_file_write(to, file, &error) ? 0 : fail(error);
  ImportProfile profile;
  if (!profile_file_to_import(file, &profile, &error)) return fail(from + ": " + error);
  return import_write_text(to, import_profile_source(profile), &error) ? 0 : fail(error);
}
