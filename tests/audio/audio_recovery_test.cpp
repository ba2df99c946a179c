// SPDX-License-Identifier: MIT
// The real ALSA default on a private paced PulseAudio server that goes away,
// freezes and comes back: the sound returns on its own within a second of
// the server's return, nothing waits on a frozen server, one line on standard
// error marks the loss and one the return, and a thousand create/start/
// stop/destroy cycles leave the process's descriptors and threads as they were.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "audio_backend_private.h"
#include "audio_test_support.h"
#include "monitor_capture.h"
#include "paced_sound_server.h"

using namespace audio_test;

namespace {

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

int entries_in(const char* directory) {
  int n = 0;
  if (DIR* dir = opendir(directory)) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}

// The thread count once it has not changed for 200 ms (at most 3 s): a
// session thread ends by itself just after close, and one abandoned on a
// frozen server ends once the server answers again.
int settled_threads() {
  Clock::time_point end = Clock::now() + std::chrono::seconds(3);
  int count = entries_in("/proc/self/task");
  Clock::time_point since = Clock::now();
  while (Clock::now() < end && Clock::now() - since < std::chrono::milliseconds(200)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int now = entries_in("/proc/self/task");
    if (now != count) {
      count = now;
      since = Clock::now();
    }
  }
  return count;
}

class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start()) << "private PulseAudio did not come up";
    write_text((server.dir() / "asound.conf"), "pcm.!default { type pulse }\n");
    use_alsa_config((server.dir() / "asound.conf"));
  }

  PacedSoundServer server;
};

// The server is killed while the engine plays and started again a while
// after the device has noticed, five times over with different pauses, so the
// return falls at different points of the reopening schedule: each time the
// sound is back on the new server's sink within a second of the server
// answering, without any call on the audio system, and each loss and each
// return is told once on standard error.
TEST_F(RecoveryTest, KilledServerStartedAgainBringsTheSoundBack) {
  StderrToFile err((server.dir() / "stderr.txt"));
  MonitorCapture monitor;
  ASSERT_TRUE(monitor.start((server.dir() / "before.raw")));
  VehicleSoundState on = engine_on_state();
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &on);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(monitor.wait_for_sound(0, std::chrono::seconds(5)));

  std::vector<double> returns;
  const int pauses_ms[] = {150, 350, 550, 750, 950};
  for (int pause : pauses_ms) {
    SCOPED_TRACE(pause);
    size_t told = err.lines().size();
    server.kill_hard();
    monitor.stop();
    ASSERT_TRUE(err.wait_for_lines(told + 1, std::chrono::seconds(3))) << "the loss was not told";
    std::this_thread::sleep_for(std::chrono::milliseconds(pause));  // the server stays away a while
    ASSERT_TRUE(server.start());
    Clock::time_point back = Clock::now();
    ASSERT_TRUE(monitor.start((server.dir() / "after.raw")));
    bool sound = monitor.wait_for_sound(0, std::chrono::seconds(5));
    returns.push_back(seconds_between(back, Clock::now()));
    EXPECT_TRUE(sound) << "no sound on the new server";
    EXPECT_LT(returns.back(), 1.0);
    ASSERT_TRUE(err.wait_for_lines(told + 2, std::chrono::seconds(1)));
  }
  audio_system_destroy(system);
  err.restore();

  std::vector<std::string> lines = err.lines();
  ASSERT_EQ(lines.size(), 2 * std::size(pauses_ms));
  for (size_t k = 0; k < lines.size(); k += 2) {
    EXPECT_NE(lines[k].find("lost"), std::string::npos) << lines[k];
    EXPECT_NE(lines[k].find("\"default\""), std::string::npos) << lines[k];
    EXPECT_NE(lines[k + 1].find("back"), std::string::npos) << lines[k + 1];
  }
  std::printf("sound back after the server answered, s:");
  for (double r : returns) std::printf(" %.3f", r);
  std::sort(returns.begin(), returns.end());
  std::printf("; median %.3f\n", returns[returns.size() / 2]);
}

// A frozen server (SIGSTOP) is not waited on: with the server frozen before
// start, start returns within a second (the output counts as lost) and so
// does destroy; frozen while playing, destroy (the window's close) returns
// within a second too.
TEST_F(RecoveryTest, FrozenServerHoldsUpNeitherStartNorClose) {
  StderrToFile err((server.dir() / "stderr.txt"));
  pid_t pid = server.pid();
  ASSERT_GT(pid, 0);
  VehicleSoundState on = engine_on_state();

  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  Clock::time_point t0 = Clock::now();
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &on);
  int started = audio_system_start(system);
  double start_seconds = seconds_between(t0, Clock::now());
  t0 = Clock::now();
  audio_system_destroy(system);
  double first_destroy_seconds = seconds_between(t0, Clock::now());
  kill(pid, SIGCONT);
  EXPECT_EQ(started, 1);
  EXPECT_LT(start_seconds, 1.0);
  EXPECT_LT(first_destroy_seconds, 1.0);

  MonitorCapture monitor;
  ASSERT_TRUE(monitor.start((server.dir() / "monitor.raw")));
  system = audio_system_create();
  audio_system_set_state(system, &on);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(monitor.wait_for_sound(0, std::chrono::seconds(5)));
  monitor.stop();
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  // Long enough for the device to take the silence as a loss.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  t0 = Clock::now();
  audio_system_destroy(system);
  double destroy_seconds = seconds_between(t0, Clock::now());
  kill(pid, SIGCONT);
  EXPECT_LT(destroy_seconds, 1.0);
  std::printf("frozen before start: start %.3f s, destroy %.3f s; frozen while playing: destroy %.3f s\n",
              start_seconds, first_destroy_seconds, destroy_seconds);
}

// A thousand lifecycles on the real default: every start plays (the file
// plugin in front of the server captures what each one wrote; start alone
// returns 1 for a server that never answers), and the descriptors and
// threads the process has afterwards are those it had after the first one
// (libraries load once).
TEST_F(RecoveryTest, ThousandLifecyclesLeaveNothingBehind) {
  const fs::path capture = server.dir() / "cycle.raw";
  write_text((server.dir() / "capture.conf"), capture_config(capture, "{ type pulse }"));
  use_alsa_config((server.dir() / "capture.conf"));
  VehicleSoundState on = engine_on_state();
  auto cycle = [&on, &capture] {
    fs::remove(capture);
    AudioSystem* system = audio_system_create();
    audio_system_set_state(system, &on);
    int started = audio_system_start(system);
    const bool played = wait_for_samples(capture, BLOCK, std::chrono::seconds(2));
    audio_system_stop(system);
    audio_system_destroy(system);
    return started == 1 && played ? 1 : 0;
  };
  ASSERT_EQ(cycle(), 1);
  int threads = settled_threads();
  int fds = entries_in("/proc/self/fd");
  int failed = 0;
  for (int k = 0; k < 1000; ++k) failed += cycle() != 1;
  fs::remove(capture);
  int threads_after = settled_threads();
  int fds_after = entries_in("/proc/self/fd");
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(fds_after, fds);
  EXPECT_EQ(threads_after, threads);
  std::printf("after 1000 cycles: %d descriptors (%d before), %d threads (%d before)\n", fds_after,
              fds, threads_after, threads);
}

}  // namespace
