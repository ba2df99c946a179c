// SPDX-License-Identifier: MIT
// file_replace_windows: the platform part of file_replace on Windows.
#include "file_replace_platform.h"

#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>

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
