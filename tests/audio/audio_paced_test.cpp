// SPDX-License-Identifier: MIT
// The audio system against a device that consumes samples in real time: a
// private PulseAudio server with a null sink, reached through ALSA's pulse
// plugin behind the file plugin, which captures every sample written. The
// suite starts the server itself and ends it; each run lasts a few seconds.
#include <gtest/gtest.h>
#include <time.h>

#include "audio_backend_private.h"
#include "audio_test_support.h"
#include "monitor_capture.h"
#include "paced_sound_server.h"

using namespace audio_test;

namespace {

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Past the engine's 2.6 s start-up (31200 samples), which ignores the rpm,
// by a dozen buffers of the running sound, which follows it: a capture this
// long checks the rpm the system was handed, not only the start-up ramp.
constexpr size_t PAST_STARTUP = 31200 + 12 * BLOCK;

class PacedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.start()) << "private PulseAudio did not come up";
    capture = server.dir() / "out.raw";
  }

  void use_slave(const std::string& slave) {
    write_text(server.dir() / "asound.conf", capture_config(capture, slave));
    use_alsa_config(server.dir() / "asound.conf");
  }

  PacedSoundServer server;
  fs::path capture;
};

// The audio thread is held up 300 ms once (the test holds the snapshot lock, so its
// next refill waits for it), longer than everything queued (four buffers,
// 171 ms), so the device runs dry. The sink's monitor must show that silence
// really was inserted; whether the plugin reports the underrun to ALSA
// (handle_underrun) or just plays silence meanwhile, the stream written goes
// on with the next buffer: nothing lost, repeated or inserted.
TEST_F(PacedTest, UnderrunLeavesTheStreamContinuous) {
  for (const char* slave : {"{ type pulse handle_underrun true }", "{ type pulse handle_underrun false }"}) {
    SCOPED_TRACE(slave);
    fs::remove(capture);
    use_slave(slave);
    MonitorCapture monitor;
    ASSERT_TRUE(monitor.start(server.dir() / "monitor.raw"));
    VehicleSoundState on = engine_on_state();
    AudioSystem* system = audio_system_create();
    audio_system_set_state(system, &on);
    ASSERT_EQ(audio_system_start(system), 1);
    ASSERT_TRUE(wait_for_samples(capture, 6 * BLOCK));
    {
      std::lock_guard<std::mutex> hold(system->lock);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(wait_for_samples(capture, PAST_STARTUP));
    monitor.stop();
    audio_system_destroy(system);
    std::vector<int16_t> captured = read_samples(capture);
    ASSERT_GE(captured.size(), PAST_STARTUP);
    EXPECT_EQ(first_difference(captured, reference_stream(on, captured.size())), captured.size());
    // At least 50 ms more silence in one stretch than the engine itself has.
    size_t natural = longest_inner_silence(reference_stream(on, captured.size()));
    EXPECT_GE(longest_inner_silence(monitor.samples()), natural + SAMPLE_RATE / 20)
        << "no underrun was heard; the engine's own longest silence is " << natural << " samples";
  }
}

// The sound server dies mid-play, after the start-up: the system goes
// silent, neither of its threads spins, set_state still returns at once, and
// destroy finishes. Up to the server's death the stream is exactly the
// running sound at the rpm that was handed in; the states handed in later
// never reach it.
TEST_F(PacedTest, ServerKilledMidPlayLeavesTheProgramResponsive) {
  use_slave("{ type pulse }");
  VehicleSoundState played = engine_on_state();
  played.rpm = 900.0f;
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &played);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(wait_for_samples(capture, PAST_STARTUP));
  server.kill_hard();

  // Give the plugin time to notice, then watch one second.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  double cpu_before = process_cpu_seconds();
  Clock::time_point wall_before = Clock::now();
  VehicleSoundState later = played;
  for (int tick = 0; tick < 50; ++tick) {
    later.rpm += 10.0f;
    audio_system_set_state(system, &later);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  double cpu = process_cpu_seconds() - cpu_before;
  double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  // A spinning thread would use a whole core; rendering at the normal pace
  // uses a few per cent even under a sanitizer.
  EXPECT_LT(cpu, 0.5 * wall) << "cpu " << cpu << " s in " << wall << " s";

  Clock::time_point destroy_start = Clock::now();
  audio_system_destroy(system);
  double destroy_seconds = std::chrono::duration<double>(Clock::now() - destroy_start).count();
  EXPECT_LT(destroy_seconds, 1.0);

  std::vector<int16_t> captured = read_samples(capture);
  ASSERT_GE(captured.size(), PAST_STARTUP);
  EXPECT_EQ(first_difference(captured, reference_stream(played, captured.size())), captured.size());
}

}  // namespace
