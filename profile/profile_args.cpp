// SPDX-License-Identifier: MIT
#include "profile_args.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace {

// Edits (insertions, deletions, changes) from a to b.
size_t distance(const std::string& a, const std::string& b) {
  // Keeps a single row of the edit table: after pass i, row[j] is the number of edits from the
  // first i characters of a to the first j of b. A swap of neighbours counts as two, so "--hpo"
  // lies 2 from "--hop".
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The previous row's entry up and to the left, saved before row[0] is overwritten; the inner
    // loop hands it on through `above`.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void print_help(const ProfileArgsProgram& program, const std::vector<ProfileArgsOption>& options) {
  std::printf("usage: %s [OPTION]... %s\n%s\n", program.name, program.operands, program.about);
  for (const char* const* line = program.operand_help; line != nullptr && *line != nullptr; ++line) {
    std::printf("  %s\n", *line);
  }
  auto row = [](const std::string& left, const char* help) { std::printf("  %-22s %s\n", left.c_str(), help); };
  for (const ProfileArgsOption& o : options) {
    row(std::string(o.name) + (o.value != nullptr ? std::string(" ") + o.value : ""), o.help);
  }
  row("--help", "this text");
  row("--version", "the program's version");
  std::printf("example: %s\n", program.example);
}

}  // namespace

int profile_args_refuse(const ProfileArgsProgram& program, const std::string& what) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", program.name, what.c_str(), program.name);
  return 2;
}

int profile_args_parse(int argc, char** argv, const ProfileArgsProgram& program,
                       const std::vector<ProfileArgsOption>& options, std::vector<std::string>* operands) {
  bool options_end = false;
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" and an empty argument count as operands. A negative number given as an option's
    // value never reaches this test, because the value is consumed together with its option below.
    if (options_end || a.size() < 2 || a[0] != '-') {
      operands->push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    // Acts as soon as it is met: options before it have already been taken, and arguments after it
    // are not looked at.
    if (a == "--help") {
      print_help(program, options);
      return 0;
    }
    if (a == "--version") {
      std::printf("%s %s\n", program.name, program.version);
      return 0;
    }
    const auto option = std::find_if(options.begin(), options.end(),
                                     [&](const ProfileArgsOption& o) { return a == o.name; });
    if (option == options.end()) {
      std::string nearest;
      // The comparison below is strict, so 3 admits distances 0 to 2, and on a tie the name
      // considered first stays.
      size_t best = 3;  // at most two edits away
      auto consider = [&](const char* name) {
        const size_t d = distance(a, name);
        if (d < best) {
          best = d;
          nearest = name;
        }
      };
      consider("--help");
      consider("--version");
      for (const ProfileArgsOption& o : options) consider(o.name);
      return profile_args_refuse(program, "unknown option " + a +
                                              (nearest.empty() ? std::string() : " (did you mean " + nearest + "?)"));
    }
    // Checked before the value is read, so a repeated option is refused before its `take` can run
    // a second time.
    if (std::find(given.begin(), given.end(), a) != given.end()) {
      return profile_args_refuse(program, a + " given twice");
    }
    given.push_back(a);
    // Only the end of the arguments counts as a missing value; a next argument that starts with
    // "-" is still passed to `take`, which has to judge it.
    if (option->value != nullptr && i + 1 >= argc) {
      return profile_args_refuse(program, a + " needs a value (" + option->value + ")");
    }
    const char* value = option->value != nullptr ? argv[++i] : nullptr;
    const std::string why = option->take(value);
    if (!why.empty()) {
      return profile_args_refuse(program, a + (value != nullptr ? std::string(" ") + value : "") + ": " + why);
    }
  }
  return -1;
}

bool profile_args_extension(const std::string& name, const char* extension) {
  const std::string ext = extension;
  // The first test must come first, as it keeps the index in the second from wrapping below zero.
  // For ".png", "a/.png" has '/' at index 1, just before the extension, and is refused.
  if (name.size() <= ext.size() || name[name.size() - ext.size() - 1] == '/') return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the cast.
    const unsigned char c = static_cast<unsigned char>(name[name.size() - ext.size() + i]);
    if (std::tolower(c) != std::tolower(static_cast<unsigned char>(ext[i]))) return false;
  }
  return true;
}
