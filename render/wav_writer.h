// SPDX-License-Identifier: MIT
// wav_writer: one call that turns signed 16-bit mono samples into a complete
// WAV file.
//
// ABOUT
//   The file is the canonical 44-byte header (RIFF, one "fmt " chunk, one
//   "data" chunk: integer PCM, one channel, 16 bits, the caller's rate)
//   followed by the samples in array order, low byte first. It is
//   44 + 2 * count bytes long, with no further chunks and no pad byte. The
//   header and the samples are written byte by byte, so the file is the same
//   on every host, whatever its byte order.
//
//   The file is written as a whole or not at all, through file_replace.h,
//   whose rules (a temporary file next to the target, renamed over it only
//   when complete) hold here too.
//
// USAGE
//   if (!wav_write_mono16("out.wav", samples, count, 12000)) { ... nothing written ... }
//
// RULES
//   - Any thread may call it; calls for different paths do not interact, and
//     two calls for the same path leave one of the two complete files.
//   - `samples` must hold `count` readable values (it is not checked for
//     null); `count` must lie in 0..2147483629, so that 2 * count + 36 fits
//     the 32-bit RIFF size, and `rate` must be positive. Neither is checked.
#pragma once

#include <cstdint>
#include <cstdio>

// Writes `path` as file_replace does, replacing a file of that name if there
// is one. Returns 1 when the complete file is in place; 0 on any failure,
// with the results file_replace gives (nothing left behind, an earlier file
// untouched, errno set). A process killed inside the call can leave the
// temporary file behind, never a partial target; file_replace_handle_signals
// (file_replace.h) has it removed on SIGINT, SIGTERM and SIGHUP.
int wav_write_mono16(const char* path, const int16_t* samples, int32_t count, int32_t rate);

// The same bytes into an open file, for a caller that stages several files
// at once (file_set.h). Returns whether every write succeeded.
bool wav_write_mono16_to(std::FILE* file, const int16_t* samples, int32_t count, int32_t rate);
