// SPDX-License-Identifier: MIT
// file_replace_windows: the platform part of file_replace on Windows.
#include "file_replace_platform.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

#include <csignal>

int file_platform_process_id() { return _getpid(); }

std::FILE* file_platform_create_new(const char* name) {
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
  return file;
}

// Windows' rename() refuses an existing target; MoveFileExA with
// MOVEFILE_REPLACE_EXISTING replaces it.
bool file_platform_move_over(const char* from, const char* to) {
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

namespace {

void (*clean_up_on_signal)() = nullptr;

void on_signal(int number) {
  clean_up_on_signal();
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

// Windows delivers Ctrl+C and Ctrl+Break as signals on a thread of their own,
// with nothing to hold off: the slots are read atomically there.
void file_platform_hold_signals(bool /*hold*/) {}

void file_platform_handle_signals(void (*clean_up)()) {
  clean_up_on_signal = clean_up;
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
}
