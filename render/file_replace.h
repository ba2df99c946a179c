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
//   This file is the same on every platform. What differs (the process id,
//   creating a file only if it does not exist, moving one file over another)
//   sits behind file_replace_platform.h, in file_replace_posix.cpp or
//   file_replace_windows.cpp; CMake compiles the one the platform has.
//
// USAGE
//   bool write_mine(FILE* file, const void* context) { ... every write checked ... }
//   if (!file_replace("out.wav", write_mine, &mine)) { ... nothing written ... }
//
// RULES
//   - Any thread may call it; calls for different paths do not interact, and
//     two calls for the same path leave one of the two complete files.
//   - The writer gets the open file and the caller's context; it returns
//     false when any of its writes failed. It must not close the file.
#pragma once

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
//
// A process killed while inside the call (for example by SIGXFSZ left at its
// default action) can leave the temporary file behind, never a partial target.
int file_replace(const char* path, FileContentWriter write, const void* context);
