// SPDX-License-Identifier: MIT
// file_set: a run's output files, all in place or none.
//
// ABOUT
//   A program that writes several files (a bank file, a preview, a report,
//   a profile) adds each to a set with the function that writes its bytes,
//   once the content is ready, and writes the set at the end: every file
//   goes to its own temporary file beside its target (file_replace.h), and
//   only when all are complete and closed are they moved into place, one
//   after the other. When one cannot be written (a full disk, a file-size
//   limit, a directory that cannot be written) the others' temporary files
//   are removed and no target is touched. A new kind of output joins with
//   one file_set_add.
//
//   Before anything is read, file_set_check_names refuses outputs that would
//   overwrite an input or each other: the same file under two names ("a.png"
//   and "./a.png"), a symbolic or hard link to an input.
//
// USAGE
//   if (!file_set_check_names({"p.cpp", "p.wav"}, {"rec.wav"}, &error)) ...
//   FileSet outputs;
//   file_set_add(&outputs, "p.cpp", [&](std::FILE* f) { return std::fputs(text.c_str(), f) >= 0; });
//   if (!file_set_write(outputs, &error)) { ... nothing was replaced ... }
//
// RULES
//   - Functions return 1 on success and 0 on failure, with one line in
//     *error (when not null) that names the file and says what is wrong.
//   - The moves at the end are renames within each target's directory; the
//     only failure left there is a target that became a directory or
//     unwritable between the check and the move, which file_set_write looks
//     for before the first move. They happen with SIGINT, SIGTERM and SIGHUP
//     held off (file_commit_all), so that a signal arrives before the first
//     or after the last, never between.
//   - Single-threaded use per set.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct FileSetEntry {
  std::string path;
  std::function<bool(std::FILE*)> write;  // false when a write failed
};

struct FileSet {
  std::vector<FileSetEntry> files;
};

// Adds `path`, to be written by `write`; nothing is written yet.
void file_set_add(FileSet* set, const std::string& path, std::function<bool(std::FILE*)> write);

// Refuses an output named twice (as the same file under any name) or one
// that is or resolves to an input: "OUT: is also the input IN" or "OUT:
// named as two outputs (also as OTHER)".
int file_set_check_names(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         std::string* error);

// Writes every file of the set, all or none: "PATH: cannot be written
// (reason)" names the first that failed.
int file_set_write(const FileSet& set, std::string* error);
