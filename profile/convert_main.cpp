// SPDX-License-Identifier: MIT
// engine_sound_convert: a saved profile as the C++ bank file the two
// programs and the firmware are built with, and the built-in banks as a
// profile file.
//
//   engine_sound_convert FROM TO
//   engine_sound_convert --built-in TO
//     FROM   a profile file (.esprofile)
//     --built-in  instead of FROM: the banks this program was built with
//     TO     FILE.cpp: the banks as an engine_grains.cpp (cmake
//            -DES_GRAINS=FILE.cpp), the same bytes engine_sound_import
//            --out writes for the same profile;
//            FILE.esprofile: the profile file, the same bytes
//            engine_sound_import --save writes
//
// Exit status 0; 1 when the input is bad or the output cannot be written
// (one line on standard error naming the file and what is wrong, nothing
// written); 2 for a bad command line (one line naming what is wrong, as
// the other profile tools do).
#include <cstdio>
#include <string>
#include <vector>

#include "engine_banks.h"
#include "profile_args.h"
#include "profile_file.h"
#include "profile_import.h"

namespace {

const char* const OPERAND_HELP[] = {
    "FROM                   a profile file (.esprofile); none with --built-in",
    "TO                     FILE.cpp: the banks as an engine_grains.cpp, to build with",
    "                       cmake -DES_GRAINS=FILE.cpp; FILE.esprofile: a profile file",
    nullptr};

const ProfileArgsProgram PROGRAM = {
    "engine_sound_convert", ES_VERSION, "FROM TO",
    "Writes a saved profile as the C++ bank file the programs are built with, or as a profile file.",
    OPERAND_HELP, "engine_sound_convert mine.esprofile mine_grains.cpp"};

int fail(const std::string& error) {
  std::fprintf(stderr, "engine_sound_convert: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool built_in = false;
  const std::vector<ProfileArgsOption> options = {
      {"--built-in", nullptr, "instead of FROM: the banks this program was built with",
       [&built_in](const char*) -> std::string {
         built_in = true;
         return "";
       }},
  };
  std::vector<std::string> operands;
  const int status = profile_args_parse(argc, argv, PROGRAM, options, &operands);
  if (status >= 0) return status;
  const size_t wanted = built_in ? 1 : 2;
  if (operands.size() > wanted) {
    return profile_args_refuse(PROGRAM, "one input and one output, not " + operands[wanted]);
  }
  if (operands.size() < wanted) {
    return profile_args_refuse(PROGRAM, operands.empty() && !built_in ? "no input and no output" : "no output");
  }
  const std::string from = built_in ? std::string() : operands.front();
  const std::string to = operands.back();
  const bool to_source = profile_args_extension(to, ".cpp");
  if (!to_source && !profile_file_named(to)) {
    return profile_args_refuse(PROGRAM,
                               to + ": the output is a .cpp or a " + std::string(PROFILE_FILE_EXTENSION) + " file");
  }

  ProfileFile file;
  std::string error;
  if (built_in) {
    if (!profile_file_from_table(engine_banks, &file, &error)) return fail("built-in banks: " + error);
  } else if (!profile_file_read(from, &file, &error)) {
    return fail(error);
  }
  if (!to_source) return profile_file_write(to, file, &error) ? 0 : fail(error);
  ImportProfile profile;
  if (!profile_file_to_import(file, &profile, &error)) return fail(from + ": " + error);
  return import_write_text(to, import_profile_source(profile), &error) ? 0 : fail(error);
}
