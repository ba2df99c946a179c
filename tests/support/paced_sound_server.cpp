// SPDX-License-Identifier: MIT
#include "paced_sound_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

// Starts helper programs and waits for them with a time limit, and builds the sound server fixture
// on the two. The fixture leaves starting and stopping to a shell script, which gets a verb and
// the runtime directory. That directory's path then links the environment variables, the pid file
// and the final stop.
extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

int run_script(const std::string& verb, const std::string& dir) {
  pid_t pid = spawn({"sh", PACED_SOUND_SERVER_SCRIPT, verb, dir});
  return pid < 0 ? -1 : wait_exit(pid, std::chrono::seconds(20));
}

}  // namespace

pid_t spawn(const std::vector<std::string>& argv, const char* output) {
  // posix_spawnp wants writable, null-terminated char pointers, so they point into this local
  // copy, which outlives the call.
  std::vector<std::string> args(argv);
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Polls every 5 ms, at least once even with a zero limit. The result is the raw wait status, so 0
// means a normal exit with code 0.
int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 || Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool PacedSoundServer::start() {
  if (dir_.path().empty()) return false;
  runtime_ = (dir_ / "server").string();
  // Set before the script runs, so the destructor also issues a stop after a failed or timed-out
  // start.
  started_ = true;
  if (run_script("start", runtime_) != 0) return false;
  setenv("PULSE_SERVER", ("unix:" + runtime_ + "/pulse/native").c_str(), 1);
  setenv("PULSE_CLIENTCONFIG", (runtime_ + "/client.conf").c_str(), 1);
  return true;
}

pid_t PacedSoundServer::pid() const {
  std::ifstream pidfile(runtime_ + "/server.pid");
  long pid = 0;
  return pidfile >> pid && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

void PacedSoundServer::kill_hard() {
  const pid_t server = pid();
  // The check matters because kill with 0 or -1 would signal a whole group of processes.
  if (server > 0) ::kill(server, SIGKILL);
}

PacedSoundServer::~PacedSoundServer() {
  // The body runs before dir_ is destroyed, so the runtime directory still exists during the stop.
  if (started_) run_script("stop", runtime_);
  unsetenv("PULSE_SERVER");
  unsetenv("PULSE_CLIENTCONFIG");
}

}  // namespace test_support
