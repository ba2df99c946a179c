// SPDX-License-Identifier: MIT
// file_replace_platform: what replacing a file needs from the platform. Private to file_replace.cpp; file_replace_posix.cpp and
// file_replace_windows.cpp each implement all three, and exactly one of them
// is compiled.
#pragma once

#include <cstdio>

// The calling process's id, which tells temporary names of different
// processes apart.
int file_platform_process_id();

// Creates `name` only if it does not exist yet, so the writer never writes
// into a file that someone else holds, and opens it for binary writing. The
// mode is the one fopen would give a new file (0666 less the umask on POSIX),
// so the finished file looks as if it had been written in place. Returns
// null with errno set (EEXIST when the name is taken) on failure.
std::FILE* file_platform_create_new(const char* name);

// Moves `from` over `to` in one step, replacing a file at `to`. Returns
// whether it did.
bool file_platform_move_over(const char* from, const char* to);

// Holds off (true) and lets through again (false) the signals that
// file_replace_handle_signals handles, for the calling thread, so that a
// temporary file is never on disk without being on the list the handler
// cleans up.
void file_platform_hold_signals(bool hold);

// Handles SIGINT, SIGTERM and SIGHUP (those the platform has, and that the
// process does not ignore) by `clean_up` and then the signal's default
// action; ignores SIGXFSZ.
void file_platform_handle_signals(void (*clean_up)());
