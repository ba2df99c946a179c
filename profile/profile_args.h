// SPDX-License-Identifier: MIT
// profile_args: the command line of engine_sound_analyze and
// engine_sound_import, kept to the usual conventions: --help prints the
// usage on standard output (one line per option, and an example) and exits
// 0; --version prints the program's name and version; an unknown or
// misspelt option, an option given twice, a missing value or a value that
// cannot work is one line on standard error that names it and says why, and
// exit status 2, before any work starts. "--" ends the options.
//
// The value functions return false, leaving *out as it was, when the text is
// not a valid value of its kind.
#pragma once

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// One option: its name ("--hop"), the word for its value in the help ("S"),
// null for a flag, its help line, and what it does with the value: returns
// "" when taken, or why the value cannot work ("not a number of seconds").
struct ProfileArgsOption {
  const char* name;
  const char* value;
  const char* help;
  std::function<std::string(const char* value)> take;
};

struct ProfileArgsProgram {
  const char* name;                 // "engine_sound_import"
  const char* version;
  const char* operands;             // "FILE..." in the usage line
  const char* about;                // one line under it
  const char* const* operand_help;  // lines about the operands, ended by null (may be null)
  const char* example;              // one command line
};

// Parses argv[1..] by `options`, the arguments that are not options going to
// *operands in order. Returns -1 to go on; 0 after --help or --version
// (printed); 2 after a refusal (printed).
int profile_args_parse(int argc, char** argv, const ProfileArgsProgram& program,
                       const std::vector<ProfileArgsOption>& options, std::vector<std::string>* operands);

// Prints "NAME: what (see NAME --help)" on standard error; returns 2.
int profile_args_refuse(const ProfileArgsProgram& program, const std::string& what);

// `name` ends in `extension` (".png"; any case) after at least one other
// character of a file name.
bool profile_args_extension(const std::string& name, const char* extension);

// The whole text is one finite number.
inline bool profile_args_number(const char* text, double* out) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A number above zero: a speed in rpm or a length in seconds.
inline bool profile_args_positive(const char* text, double* out) {
  double v = 0.0;
  if (!profile_args_number(text, &v) || v <= 0) return false;
  *out = v;
  return true;
}

// The cylinders of a four-stroke engine: a whole number from 1 to 16.
inline bool profile_args_cylinders(const char* text, int* out) {
  double v = 0.0;
  if (!profile_args_number(text, &v) || v < 1 || v > 16 || v != std::floor(v)) return false;
  *out = static_cast<int>(v);
  return true;
}

// A speed in rpm the tools work with: 100 to 10000.
inline bool profile_args_rpm(const char* text, double* out) {
  double v = 0.0;
  if (!profile_args_number(text, &v) || v < 100.0 || v > 10000.0) return false;
  *out = v;
  return true;
}
