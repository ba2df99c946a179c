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

// The temporary files on disk, for the signal handler: lock-free slots, so
// that reading them there is async-signal-safe. A run with more files in
// flight than slots (none of ours has more than a handful) still writes
// them; the extra ones are only not cleaned up on a signal.
constexpr int IN_FLIGHT = 32;
std::atomic<const char*> in_flight[IN_FLIGHT];

void remember(const char* name) {
  for (std::atomic<const char*>& slot : in_flight) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) return;
  }
}

void forget(const char* name) {
  for (std::atomic<const char*>& slot : in_flight) {
    const char* mine = name;
    if (slot.compare_exchange_strong(mine, nullptr)) return;
  }
}

// In the signal handler: only unlink-like calls on the names as they stand.
void remove_in_flight() {
  for (std::atomic<const char*>& slot : in_flight) {
    const char* name = slot.load();
    if (name != nullptr) std::remove(name);
  }
}

void release(FileStaged* staged) {
  std::free(staged->target);
  std::free(staged->temp);
  staged->target = nullptr;
  staged->temp = nullptr;
}

}  // namespace

int file_stage(const char* path, FileContentWriter write, const void* context, FileStaged* staged) {
  *staged = FileStaged{};
  // Room for ".tmp-", a pid, "-", a serial and the terminator.
  const size_t path_length = std::strlen(path);
  const size_t name_size = path_length + 40;
  char* temp_name = static_cast<char*>(std::malloc(name_size));
  char* target = static_cast<char*>(std::malloc(path_length + 1));
  if (temp_name == nullptr || target == nullptr) {
    std::free(temp_name);
    std::free(target);
    errno = ENOMEM;
    return 0;
  }
  std::memcpy(target, path, path_length + 1);

  std::FILE* file = nullptr;
  file_platform_hold_signals(true);
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && file == nullptr; ++attempt) {
    std::snprintf(temp_name, name_size, "%s.tmp-%d-%u", path, file_platform_process_id(),
                  temp_serial.fetch_add(1));
    file = file_platform_create_new(temp_name);
    if (file == nullptr && errno != EEXIST) break;
  }
  const int create_reason = errno;
  if (file != nullptr) remember(temp_name);
  file_platform_hold_signals(false);
  if (file == nullptr) {
    std::free(temp_name);
    std::free(target);
    errno = create_reason;
    return 0;
  }

  // fclose flushes what stdio still holds, so a write that fails only there
  // is caught by its result as well.
  const bool written = write(file, context);
  const bool closed = std::fclose(file) == 0;
  staged->target = target;
  staged->temp = temp_name;
  if (written && closed) return 1;
  // The caller reports errno: keep the failing call's reason, not the clean-up's.
  const int reason = errno;
  file_discard(staged);
  errno = reason;
  return 0;
}

size_t file_commit_all(FileStaged* staged, size_t count) {
  // One hold over all the moves: a signal arrives before the first or after
  // the last, so that it never ends a run with some of its files in place.
  file_platform_hold_signals(true);
  int reason = 0;
  size_t failed = count;
  for (size_t i = 0; i < count; ++i) {
    if (failed == count && !file_platform_move_over(staged[i].temp, staged[i].target)) {
      reason = errno;
      failed = i;
    }
    if (i >= failed) std::remove(staged[i].temp);
    forget(staged[i].temp);
  }
  file_platform_hold_signals(false);
  for (size_t i = 0; i < count; ++i) release(&staged[i]);
  errno = reason;
  return failed;
}

int file_commit(FileStaged* staged) { return file_commit_all(staged, 1) == 1 ? 1 : 0; }

void file_discard(FileStaged* staged) {
  if (staged->temp != nullptr) {
    file_platform_hold_signals(true);
    std::remove(staged->temp);
    forget(staged->temp);
    file_platform_hold_signals(false);
  }
  release(staged);
}

int file_replace(const char* path, FileContentWriter write, const void* context) {
  FileStaged staged;
  return file_stage(path, write, context, &staged) && file_commit(&staged) ? 1 : 0;
}

void file_replace_handle_signals() { file_platform_handle_signals(remove_in_flight); }
