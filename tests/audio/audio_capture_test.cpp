// SPDX-License-Identifier: MIT
// The audio system on real ALSA: "default" is the file plugin in front of the
// null device, so every sample the system writes is captured in order and the
// device takes them as fast as they come. Each run is bounded by the amount
// captured, never by time.
#include <gtest/gtest.h>

#include "audio_backend_private.h"
#include "audio_test_support.h"
#include "failing_allocations.h"

using namespace audio_test;

namespace {

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    capture = dir / "out.raw";
    write_text(dir / "asound.conf", capture_config(capture, "{ type null }"));
    use_alsa_config(dir / "asound.conf");
  }

  // Plays from `state` (handed in before start) until `samples` are captured,
  // destroys the system and returns the whole capture.
  std::vector<int16_t> play(const VehicleSoundState& state, size_t samples) {
    AudioSystem* system = audio_system_create();
    EXPECT_NE(system, nullptr);
    audio_system_set_state(system, &state);
    EXPECT_EQ(audio_system_start(system), 1);
    EXPECT_TRUE(wait_for_samples(capture, samples));
    audio_system_destroy(system);
    return read_samples(capture);
  }

  TempDir dir;
  fs::path capture;
};

// 48000 samples: past the 2.6 s start-up, so the running sound is heard too.
constexpr size_t LONG_RUN = 48000;

TEST_F(CaptureTest, EngineStartedLaterGivesSilenceThenTheExactStartUp) {
  AudioSystem* system = audio_system_create();
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(wait_for_samples(capture, 4 * BLOCK));
  VehicleSoundState on = engine_on_state();
  audio_system_set_state(system, &on);
  size_t now = captured_samples(capture);
  ASSERT_TRUE(wait_for_samples(capture, now + LONG_RUN));
  audio_system_destroy(system);

  std::vector<int16_t> captured = read_samples(capture);
  VehicleSoundState off;
  vehicle_sound_state_init(&off);
  const std::optional<size_t> k = find_switch_block(captured, off, on);
  ASSERT_TRUE(k.has_value()) << "no switch point gives the capture";
  ASSERT_GE(*k, 4u) << "the four buffers queued by start are silent";
  // The engine does not advance while off: the start-up is heard from its
  // very beginning, sample for sample the renderer's.
  const size_t from = *k * BLOCK;
  std::vector<int16_t> startup = reference_stream(on, captured.size() - from);
  EXPECT_TRUE(std::equal(startup.begin(), startup.end(), captured.begin() + static_cast<long>(from)));
  EXPECT_NE(std::count(startup.begin(), startup.end(), 0), static_cast<long>(startup.size()));
}

TEST_F(CaptureTest, StateHandedInBeforeStartFillsTheFirstFourBuffers) {
  VehicleSoundState on = engine_on_state();
  std::vector<int16_t> captured = play(on, 4 * BLOCK);
  std::vector<int16_t> expected = reference_stream(on, captured.size());
  ASSERT_GE(captured.size(), 4u * BLOCK);
  EXPECT_EQ(first_difference(captured, expected), captured.size());
  EXPECT_TRUE(std::any_of(captured.begin(), captured.begin() + 4 * BLOCK, [](int16_t v) { return v != 0; }));
}

// Each field of the state against the engine-on base: speed_percent is not
// used, every other field changes the sound, and each stream is exactly the
// reference for its state.
struct FieldCase {
  const char* name;
  void (*change)(VehicleSoundState*);
  bool changes_sound;
};

const FieldCase FIELD_CASES[] = {
    {"speed_percent", [](VehicleSoundState* s) { s->speed_percent = 100; }, false},
    {"sound_enabled", [](VehicleSoundState* s) { s->sound_enabled = 0; }, true},
    {"engine_running", [](VehicleSoundState* s) { s->engine_running = 0; }, true},
    {"layer_k", [](VehicleSoundState* s) { s->layer_k = 0; }, true},
    {"layer_body", [](VehicleSoundState* s) { s->layer_body = 0; }, true},
    {"layer_bark", [](VehicleSoundState* s) { s->layer_bark = 0; }, true},
    {"volume", [](VehicleSoundState* s) { s->volume = 0.5f; }, true},
    {"rpm", [](VehicleSoundState* s) { s->rpm = 1500.0f; }, true},
};

TEST_F(CaptureTest, EachFieldOfTheStateActsExceptSpeedPercent) {
  VehicleSoundState base = engine_on_state();
  std::vector<int16_t> base_sound = reference_stream(base, LONG_RUN);
  for (const FieldCase& c : FIELD_CASES) {
    SCOPED_TRACE(c.name);
    VehicleSoundState changed = base;
    c.change(&changed);
    fs::remove(capture);
    std::vector<int16_t> captured = play(changed, LONG_RUN);
    captured.resize(std::min(captured.size(), LONG_RUN));
    ASSERT_EQ(captured.size(), LONG_RUN);
    EXPECT_EQ(first_difference(captured, reference_stream(changed, LONG_RUN)), LONG_RUN);
    EXPECT_EQ(captured != base_sound, c.changes_sound);
  }
}

TEST_F(CaptureTest, VolumeZeroGivesZerosAndVolumeThreeClipsSymmetrically) {
  VehicleSoundState silent = engine_on_state();
  silent.volume = 0.0f;
  std::vector<int16_t> zeros = play(silent, LONG_RUN);
  EXPECT_EQ(std::count(zeros.begin(), zeros.end(), 0), static_cast<long>(zeros.size()));

  fs::remove(capture);
  VehicleSoundState loud = engine_on_state();
  loud.volume = 3.0f;
  std::vector<int16_t> captured = play(loud, LONG_RUN);
  EXPECT_EQ(first_difference(captured, reference_stream(loud, captured.size())), captured.size());
  EXPECT_NE(std::count(captured.begin(), captured.end(), 32767), 0);
  EXPECT_NE(std::count(captured.begin(), captured.end(), -32767), 0);
  EXPECT_EQ(std::count(captured.begin(), captured.end(), -32768), 0);
}

TEST_F(CaptureTest, SoundSwitchedOnLaterContinuesTheStartUpWhereItGot) {
  VehicleSoundState muted = engine_on_state();
  muted.sound_enabled = 0;
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &muted);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(wait_for_samples(capture, SAMPLE_RATE));  // a second of the stream
  VehicleSoundState on = engine_on_state();
  audio_system_set_state(system, &on);
  size_t now = captured_samples(capture);
  ASSERT_TRUE(wait_for_samples(capture, now + 24000));
  audio_system_destroy(system);

  std::vector<int16_t> captured = read_samples(capture);
  const std::optional<size_t> k = find_switch_block(captured, muted, on);
  ASSERT_TRUE(k.has_value()) << "no switch point gives the capture";
  const size_t from = *k * BLOCK;
  ASSERT_GE(from, static_cast<size_t>(SAMPLE_RATE));
  // The engine ran on unheard: from block k the stream is the start-up at
  // its k-th block, not the start-up from its beginning.
  std::vector<int16_t> restarted = reference_stream(on, captured.size() - from);
  EXPECT_FALSE(std::equal(restarted.begin(), restarted.end(), captured.begin() + static_cast<long>(from)));
}

TEST_F(CaptureTest, StopTwiceAndDestroyWhilePlayingKeepTheStreamWhole) {
  VehicleSoundState on = engine_on_state();
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &on);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(wait_for_samples(capture, 8 * BLOCK));
  audio_system_stop(system);
  EXPECT_EQ(system->running.load(), 0);
  EXPECT_EQ(system->device, nullptr);
  EXPECT_FALSE(system->thread.joinable());
  size_t after_stop = captured_samples(capture);
  audio_system_stop(system);
  audio_system_set_state(system, &on);
  audio_system_destroy(system);
  std::vector<int16_t> captured = read_samples(capture);
  EXPECT_EQ(captured.size(), after_stop);
  EXPECT_EQ(captured.size() % BLOCK, 0u) << "whole buffers only";
  EXPECT_EQ(first_difference(captured, reference_stream(on, captured.size())), captured.size());

  // Destroy without a stop first.
  fs::remove(capture);
  system = audio_system_create();
  audio_system_set_state(system, &on);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(wait_for_samples(capture, 8 * BLOCK));
  audio_system_destroy(system);
  captured = read_samples(capture);
  EXPECT_EQ(first_difference(captured, reference_stream(on, captured.size())), captured.size());
}

// The audio thread's thread cannot be had because memory runs out as it is made
// (std::thread allocates the thread's state with a throwing new): start
// leaves the four buffers queued, the device plays them once, and stop
// closes it. The failure is injected, so it does not depend on the machine.
TEST_F(CaptureTest, AudioThreadThatCannotStartLeavesFourBuffersQueued) {
  VehicleSoundState on = engine_on_state();
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &on);
  int started;
  {
    FailingAllocations failing;
    started = audio_system_start(system);
  }

  EXPECT_EQ(started, 0);
  EXPECT_EQ(system->running.load(), 1);
  EXPECT_NE(system->device, nullptr);
  EXPECT_FALSE(system->thread.joinable());
  // Played once: all four come back done, and nothing refills them.
  Clock::time_point end = Clock::now() + std::chrono::seconds(20);
  auto all_done = [system] {
    for (AudioBufferHeader& h : system->headers) {
      if ((system->backend->header_flags(&h) & AUDIO_DEVICE_DONE) == 0) return false;
    }
    return true;
  };
  while (!all_done() && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(all_done());
  audio_system_destroy(system);
  std::vector<int16_t> captured = read_samples(capture);
  EXPECT_EQ(captured, reference_stream(on, 4 * BLOCK));
}

// The default device missing: start fails at once, nothing is printed (alsa-lib
// would report "Unknown PCM default" on standard error), and the system
// stays usable and is destroyed cleanly.
TEST_F(CaptureTest, MissingDefaultDeviceGivesStartZeroQuietly) {
  write_text(dir / "none.conf", "pcm.other { type null }\n");
  use_alsa_config(dir / "none.conf");
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);

  StderrToFile printed_to(dir / "stderr.txt");
  int started = audio_system_start(system);
  printed_to.restore();

  EXPECT_EQ(started, 0);
  EXPECT_EQ(system->device, nullptr);
  EXPECT_FALSE(system->thread.joinable());
  EXPECT_EQ(system->running.load(), 0);
  const std::vector<uint8_t> printed = read_bytes(dir / "stderr.txt");
  EXPECT_EQ(std::string(printed.begin(), printed.end()), "");
  VehicleSoundState on = engine_on_state();
  audio_system_set_state(system, &on);
  audio_system_stop(system);
  audio_system_destroy(system);
}

}  // namespace
