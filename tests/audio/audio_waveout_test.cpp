// SPDX-License-Identifier: MIT
// The audio system on real waveOut, run under Wine with Wine's ALSA driver.
// ALSA's "default" is the file plugin (ALSA_CONFIG_PATH, set by CTest), so
// every sample that waveOut hands to ALSA lands in the capture file named on
// the command line, in the order played. Each case runs in a Wine process of
// its own because Wine reads the ALSA configuration once per process:
//   --gtest_filter=WaveOutCapture.StartUpFollowsSilence    capture.raw
//   --gtest_filter=WaveOutCapture.SoundOffIsSilentWhileTheEngineRuns capture.raw
//   --gtest_filter=WaveOutNoDevice.*                        (ALSA has no PCM)
// The expected samples come from this build's own engine; the render tests
// show that it computes what the Linux build computes.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_backend.h"
#include "audio_backend_private.h"
#include "reference_stream.h"
#include "vehicle_sound_state.h"

namespace {

std::string capture_path;

constexpr int BUFFER = static_cast<int>(test_support::BLOCK);
constexpr int STARTUP_SAMPLES = 31200;  // 2.6 s

// The engine started at 576 rpm with every layer on, as the audio system
// drives it buffer by buffer, through the output stage at volume 1.0.
std::vector<int16_t> startup_stream(int samples) {
  return test_support::reference_stream(test_support::engine_on_state(), static_cast<size_t>(samples));
}

std::vector<int16_t> read_capture() { return test_support::read_samples(capture_path); }

// Index of the first non-zero sample from `from` on, or the size.
size_t first_sound(const std::vector<int16_t>& s, size_t from = 0) {
  while (from < s.size() && s[from] == 0) ++from;
  return from;
}

// Polls the growing capture until `enough` says it is long enough, for at
// most 15 s; the plugin writes each period as the device plays it.
template <typename Enough>
std::vector<int16_t> wait_for_capture(Enough enough) {
  std::vector<int16_t> c;
  for (int waited = 0; waited < 15000; waited += 20) {
    c = read_capture();
    if (enough(c)) break;
    Sleep(20);
  }
  return c;
}

// How many samples of `got` from `at` on equal `want` from `from` on.
size_t matching_run(const std::vector<int16_t>& got, size_t at, const std::vector<int16_t>& want, size_t from) {
  size_t n = 0;
  while (at + n < got.size() && from + n < want.size() && got[at + n] == want[from + n]) ++n;
  return n;
}

// After the audio thread has stopped refilling, Wine's driver may pad what it had
// left with silence before the reset reaches ALSA; that padding is all the
// capture may hold past the last matching sample.
void expect_silent_tail(const std::vector<int16_t>& got, size_t end) {
  EXPECT_EQ(first_sound(got, end), got.size())
      << "sample " << end << " of " << got.size() << " differs and is not the closing silence";
}

VehicleSoundState engine_on(int sound_enabled) {
  VehicleSoundState s = test_support::engine_on_state();
  s.sound_enabled = sound_enabled;
  return s;
}

class WaveOutCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(capture_path.empty()) << "name the capture file on the command line";
    std::remove(capture_path.c_str());
    ASSERT_GT(waveOutGetNumDevs(), 0u) << "Wine found no ALSA output";
  }
};

// Started with the engine off, the device plays whole silent buffers; once
// the engine is switched on, the stream is exactly the engine's start-up from
// its first sample, through the output stage, with nothing dropped, repeated
// or inserted by waveOut between the buffers.
TEST_F(WaveOutCapture, StartUpFollowsSilence) {
  AudioSystem* audio = audio_system_create();
  ASSERT_NE(audio, nullptr);
  ASSERT_EQ(audio_system_start(audio), 1);
  // Let the device take a few of the silent buffers first.
  wait_for_capture([](const std::vector<int16_t>& c) { return c.size() >= 4 * BUFFER; });
  const VehicleSoundState on = engine_on(1);
  audio_system_set_state(audio, &on);
  const std::vector<int16_t> want = startup_stream(STARTUP_SAMPLES + 64 * BUFFER);
  const size_t want_first = first_sound(want);
  ASSERT_LT(want_first, static_cast<size_t>(BUFFER));
  // Long enough for the whole start-up and two buffers of running.
  wait_for_capture([&](const std::vector<int16_t>& c) {
    size_t f = first_sound(c);
    return f < c.size() && f >= want_first && c.size() >= f - want_first + STARTUP_SAMPLES + 2 * BUFFER;
  });
  audio_system_destroy(audio);

  const std::vector<int16_t> got = read_capture();
  const size_t first = first_sound(got);
  ASSERT_LT(first, got.size()) << "the capture of " << got.size() << " samples is silent";
  ASSERT_GE(first, want_first);
  const size_t silent = first - want_first;
  EXPECT_EQ(silent % BUFFER, 0u) << "the silence is not whole buffers: " << silent << " samples";
  EXPECT_GE(silent, 4u * BUFFER) << "the four buffers queued by start were not silent";
  const size_t heard = matching_run(got, silent, want, 0);
  EXPECT_GE(heard, static_cast<size_t>(STARTUP_SAMPLES))
      << "only the first " << heard << " start-up samples came through, of " << got.size() - silent;
  expect_silent_tail(got, silent + heard);
}

// With the sound off the engine starts unheard: every captured sample is 0.
// Switched on later, the sound comes in at a buffer boundary from where the
// start-up has got to, not from its beginning.
TEST_F(WaveOutCapture, SoundOffIsSilentWhileTheEngineRuns) {
  AudioSystem* audio = audio_system_create();
  ASSERT_NE(audio, nullptr);
  const VehicleSoundState off = engine_on(0);
  audio_system_set_state(audio, &off);
  ASSERT_EQ(audio_system_start(audio), 1);
  const size_t silent_enough = 24 * BUFFER;  // about 1 s
  const std::vector<int16_t> before = wait_for_capture(
      [&](const std::vector<int16_t>& c) { return c.size() >= silent_enough; });
  const VehicleSoundState on = engine_on(1);
  audio_system_set_state(audio, &on);
  wait_for_capture([&](const std::vector<int16_t>& c) {
    size_t f = first_sound(c);
    return f < c.size() && c.size() >= f + 8 * BUFFER;
  });
  audio_system_destroy(audio);

  ASSERT_GE(before.size(), silent_enough);
  EXPECT_EQ(first_sound(before), before.size()) << "sound while it was switched off";
  const std::vector<int16_t> got = read_capture();
  const size_t first = first_sound(got);
  ASSERT_LT(first, got.size()) << "nothing was heard after the sound was switched on";
  const size_t from = first - first % BUFFER;
  const std::vector<int16_t> want = startup_stream(static_cast<int>(got.size()));
  EXPECT_LT(first_sound(want), from) << "the start-up would have been audible while the sound was off";
  const size_t heard = matching_run(got, from, want, from);
  EXPECT_GE(heard, 4u * BUFFER) << "only " << heard << " samples from " << from << " on came through, of "
                                << got.size() - from;
  expect_silent_tail(got, from + heard);
}

// ALSA has no PCM: Wine offers no waveOut device, start fails without opening
// anything or starting an audio thread, and the system still takes its state and is
// destroyed cleanly.
TEST(WaveOutNoDevice, StartFailsAndDestroyIsClean) {
  ASSERT_EQ(waveOutGetNumDevs(), 0u) << "this case needs an ALSA configuration without outputs";
  AudioSystem* audio = audio_system_create();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio_system_start(audio), 0);
  EXPECT_EQ(audio->device, nullptr);
  EXPECT_FALSE(audio->thread.joinable());
  EXPECT_EQ(audio->running.load(), 0);
  const VehicleSoundState on = engine_on(1);
  audio_system_set_state(audio, &on);
  audio_system_stop(audio);
  audio_system_destroy(audio);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc > 1) capture_path = argv[1];
  return RUN_ALL_TESTS();
}
