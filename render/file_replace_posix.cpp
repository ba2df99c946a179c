// SPDX-License-Identifier: MIT
// file_replace_posix: the platform part of file_replace on POSIX systems.
#include "file_replace_platform.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr int HANDLED[] = {SIGINT, SIGTERM, SIGHUP};

void (*clean_up_on_signal)() = nullptr;

void on_signal(int number) {
  clean_up_on_signal();
  // Ends the process as the signal would have: the default action, raised
  // again once this handler returns (the signal is held off until then).
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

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

void file_platform_hold_signals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (int number : HANDLED) sigaddset(&set, number);
  pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void file_platform_handle_signals(void (*clean_up)()) {
  clean_up_on_signal = clean_up;
  signal(SIGXFSZ, SIG_IGN);
  for (int number : HANDLED) {
    struct sigaction old = {};
    sigaction(number, nullptr, &old);
    // A signal the caller's parent set to be ignored (nohup, a background
    // job) stays ignored.
    if (old.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int other : HANDLED) sigaddset(&action.sa_mask, other);
    sigaction(number, &action, nullptr);
  }
}
