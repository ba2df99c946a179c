// SPDX-License-Identifier: MIT
#include "run_program.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/inotify.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace test_support {

namespace {

// Runs child programs under a deadline, either collecting their output or signalling them when a
// temporary file appears. Both functions build the argument array before fork, start the child
// with execv, which does not search PATH, and reap it before returning its result. Deadlines are
// measured on this monotonic clock, so setting the system time does not move them.
long long now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

ProgramResult run_program(std::vector<std::string> argv, int limit_ms, const std::function<void()>& in_child) {
  ProgramResult result;
  if (argv.empty()) return result;
  std::vector<char*> words;
  // The pointers refer to the strings in argv, which must stay unchanged until exec.
  for (std::string& a : argv) words.push_back(a.data());
  words.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    if (in_child) in_child();
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    execv(words[0], words.data());
    // Exit status 127 reports that execv failed, as a shell does for a command not found.
    _exit(127);
  }
  // The parent must drop its write ends, or read would never report end of file and the loop would
  // last until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
  }

  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  const long long deadline = now_ms() + limit_ms;
  bool timed_out = false;
  while (open_pipes > 0) {
    const long long left = deadline - now_ms();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up sets revents too, and the read then returns 0 and closes the pipe.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll ignores negative descriptors, so the finished stream drops out while the other goes
        // on.
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  if (timed_out) kill(child, SIGKILL);
  int status = 0;
  rusage usage{};
  const bool waited = wait4(child, &status, 0, &usage) == child;
  if (waited) result.peak_kb = usage.ru_maxrss;
  // A timeout or death by signal leaves exit_status at -1; output read so far is kept.
  if (waited && !timed_out && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

int run_signalled_at_temporary_file(std::vector<std::string> argv, const std::string& watched, const std::string& cwd,
                                    int signal_number, int limit_ms, bool* signalled) {
  *signalled = false;
  std::vector<char*> words;
  for (std::string& a : argv) words.push_back(a.data());
  words.push_back(nullptr);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return -1;
  // The watch is set before fork so that a file created at once is not missed, and a relative path
  // is resolved before the child changes directory.
  if (inotify_add_watch(watch, watched.c_str(), IN_CREATE) < 0) {
    close(watch);
    return -1;
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0)) _exit(120);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // A relative argv[0] is resolved from cwd, as chdir has already happened.
    execv(words[0], words.data());
    _exit(127);
  }
  if (child < 0) {
    close(watch);
    return -1;
  }
  const long long deadline = now_ms() + limit_ms;
  while (!*signalled && now_ms() < deadline) {
    pollfd p = {watch, POLLIN, 0};
    // Waiting 1 ms at a time lets the loop recheck the deadline.
    if (poll(&p, 1, 1) <= 0) continue;
    alignas(inotify_event) char events[4096];
    const ssize_t got = read(watch, events, sizeof events);
    for (ssize_t at = 0; at < got;) {
      const inotify_event* e = reinterpret_cast<const inotify_event*>(events + at);
      // Several events can arrive in one read; the flag keeps the signal to one.
      if (e->len > 0 && std::strstr(e->name, ".tmp-") != nullptr && !*signalled) {
        kill(child, signal_number);
        *signalled = true;
      }
      // Records vary in size: the header is followed by len bytes of padded name.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  // A child that has already ended stays unreaped until waitpid, so its pid cannot belong to
  // another process here, and its own status is returned.
  if (!*signalled) kill(child, SIGKILL);
  int status = 0;
  return waitpid(child, &status, 0) == child ? status : -1;
}

}  // namespace test_support
