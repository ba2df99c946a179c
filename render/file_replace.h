// SPDX-License-Identifier: MIT
// file_replace: puts a file in place as a whole or not at all.
//
// ABOUT
//   The caller's writer fills a new temporary file next to the target
//   ("<path>.tmp-<pid>-<n>"); its result and the close are checked, and only
//   a complete, closed file is moved over the target in one step. A full
//   disk, a file-size limit or an I/O error half-way therefore never leaves a
//   short file under the target's name and never damages a file that was
//   there before.
//
//   A run that writes several files stages each (file_stage: the complete,
//   closed temporary file) and then commits them all (file_commit_all), or
//   discards them all when one could not be staged; file_set.h does that
//   for a list of outputs.
//
//   A process that takes file_replace_handle_signals at its start also
//   cleans up when it is ended by SIGINT, SIGTERM or SIGHUP while it writes:
//   every temporary file in flight is removed before the signal ends the
//   process as it would have, and SIGXFSZ is ignored, so that a file-size
//   limit is an ordinary failed write. (SIGKILL cannot be caught; it may
//   leave a temporary file, never a partial target.)
//
//   This file is the same on every platform. What differs (the process id,
//   creating a file only if it does not exist, moving one file over another,
//   holding off signals) sits behind file_replace_platform.h, in
//   file_replace_posix.cpp or file_replace_windows.cpp; CMake compiles the
//   one the platform has.
//
// USAGE
//   bool write_mine(FILE* file, const void* context) { ... every write checked ... }
//   if (!file_replace("out.wav", write_mine, &mine)) { ... nothing written ... }
//
// RULES
//   - Any thread may call these; calls for different paths do not interact,
//     and two calls for the same path leave one of the two complete files.
//     The signal clean-up holds for the thread that writes (the programs
//     that take it write from one thread).
//   - The writer gets the open file and the caller's context; it returns
//     false when any of its writes failed. It must not close the file.
#pragma once

#include <cstddef>
#include <cstdio>

using FileContentWriter = bool (*)(std::FILE* file, const void* context);

// Writes `path` (a narrow-character path; a relative one resolves against the
// working directory) through `write`, replacing a file of that name if there
// is one.
//
// Returns 1 when the complete file is in place under `path`. Returns 0 when
// the temporary file cannot be created (the directory does not exist or
// cannot be written), when the writer or the close fails, or when the
// finished file cannot be moved onto `path` (for example because `path`
// names a directory). After a 0 no temporary file is left behind, whatever
// was at `path` before is as it was, and errno holds the failing call's
// reason.
int file_replace(const char* path, FileContentWriter write, const void* context);

// A complete file under its temporary name beside its target, not yet in
// place. Filled by file_stage; emptied by file_commit or file_discard, one
// of which must follow a successful file_stage.
struct FileStaged {
  char* target = nullptr;
  char* temp = nullptr;
};

// The first half of file_replace: writes the temporary file and closes it.
// Returns 1 with *staged filled, or 0 (nothing left behind, errno set).
int file_stage(const char* path, FileContentWriter write, const void* context, FileStaged* staged);

// The second half: moves the staged file over its target. Returns 1, or 0
// (the temporary file removed, the target as it was, errno set).
int file_commit(FileStaged* staged);

// Moves `count` staged files over their targets in order, with the signals
// that file_replace_handle_signals handles held off over all the moves.
// Returns `count`, or the index of the move that failed (errno set): the
// files before it are in place, it and those after are removed with their
// targets as they were.
size_t file_commit_all(FileStaged* staged, size_t count);

// Removes a staged file, leaving its target as it was.
void file_discard(FileStaged* staged);

// Installs the clean-up on SIGINT, SIGTERM and SIGHUP and ignores SIGXFSZ
// (where the platform has them). Call once, before writing.
void file_replace_handle_signals();
