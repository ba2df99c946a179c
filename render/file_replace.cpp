// SPDX-License-Identifier: MIT
#include "file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_replace_platform.h"

namespace {

// Tells calls within one process apart; the process id tells processes apart.
std::atomic<unsigned> temp_serial{0};

// A stale file of the same name (left by a killed process whose id has come
// round again) is stepped over rather than reused, a bounded number of times.
constexpr int TEMP_ATTEMPTS = 64;

}  // namespace

int file_replace(const char* path, FileContentWriter write, const void* context) {
  // Room for ".tmp-", a pid, "-", a serial and the terminator.
  const size_t path_length = std::strlen(path);
  const size_t name_size = path_length + 40;
  char* temp_name = static_cast<char*>(std::malloc(name_size));
  if (temp_name == nullptr) return 0;

  std::FILE* file = nullptr;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && file == nullptr; ++attempt) {
    std::snprintf(temp_name, name_size, "%s.tmp-%d-%u", path, file_platform_process_id(),
                  temp_serial.fetch_add(1));
    file = file_platform_create_new(temp_name);
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) {
    const int reason = errno;
    std::free(temp_name);
    errno = reason;
    return 0;
  }

  // fclose flushes what stdio still holds, so a write that fails only there
  // is caught by its result as well.
  const bool written = write(file, context);
  const bool closed = std::fclose(file) == 0;
  const bool placed = written && closed && file_platform_move_over(temp_name, path);
  // The caller reports errno: keep the failing call's reason, not the clean-up's.
  const int reason = errno;
  if (!placed) std::remove(temp_name);
  std::free(temp_name);
  errno = reason;
  return placed ? 1 : 0;
}
