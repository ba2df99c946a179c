// SPDX-License-Identifier: MIT
// file_replace_posix: the platform part of file_replace on POSIX systems.
#include "file_replace_platform.h"

#include <fcntl.h>
#include <unistd.h>

int file_platform_process_id() { return static_cast<int>(getpid()); }

std::FILE* file_platform_create_new(const char* name) {
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
  return file;
}

// rename() replaces an existing file atomically.
bool file_platform_move_over(const char* from, const char* to) { return std::rename(from, to) == 0; }
