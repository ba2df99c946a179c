// SPDX-License-Identifier: MIT
// The audio system against the fake device with scripted faults: writes the
// device refuses, a completion that comes late, the output lost and back;
// and on the null device, which has no output at all.
// Every wait is on a condition with a time limit; the fake's 20 ms period
// keeps each run under a few seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

#include "audio_device_fake.h"
#include "audio_backend_private.h"
#include "audio_test_support.h"

using namespace audio_test;

namespace {

constexpr auto PERIOD = std::chrono::milliseconds(20);
constexpr auto LIMIT = std::chrono::seconds(10);

std::vector<int16_t> joined(const std::vector<FakeBuffer>& buffers) {
  std::vector<int16_t> out;
  for (const FakeBuffer& b : buffers) out.insert(out.end(), b.samples.begin(), b.samples.end());
  return out;
}

// The headers seen among the last `n` finished buffers.
size_t headers_in_last(const std::vector<FakeBuffer>& buffers, size_t n) {
  std::set<const AudioBufferHeader*> seen;
  for (size_t k = buffers.size() - std::min(n, buffers.size()); k < buffers.size(); ++k) {
    seen.insert(buffers[k].header);
  }
  return seen.size();
}

struct FaultCase {
  const char* name;
  std::function<void()> inject;
  // What shows that the fault really happened.
  std::function<bool(const std::vector<FakeBuffer>&, const FakeDeviceCounts&)> happened;
};

// For each fault: the stream finished by the device is exactly the engine's
// stream rendered in order (nothing skipped, repeated or reordered), the
// rotation is back to all four buffers, and everything finished once the
// fault is over is heard.
TEST(DeviceFaults, RotationAndStreamSurviveEachFault) {
  const FaultCase cases[] = {
      {"three writes refused", [] { fake_device_fail_writes(3); },
       [](const auto&, const FakeDeviceCounts& c) { return c.refused_writes == 3; }},
      {"one completion 300 ms late", [] { fake_device_late_once(std::chrono::milliseconds(300)); },
       [](const std::vector<FakeBuffer>& f, const auto&) {
         for (size_t k = 1; k < f.size(); ++k) {
           if (f[k].when - f[k - 1].when >= std::chrono::milliseconds(300)) return true;
         }
         return false;
       }},
      {"lost for 300 ms, buffers finished unheard", [] { fake_device_lose(std::chrono::milliseconds(300), false); },
       [](const std::vector<FakeBuffer>& f, const auto&) {
         return std::any_of(f.begin(), f.end(), [](const FakeBuffer& b) { return !b.heard; });
       }},
      {"lost for 300 ms, every write refused", [] { fake_device_lose(std::chrono::milliseconds(300), true); },
       [](const auto&, const FakeDeviceCounts& c) { return c.refused_writes > 0; }},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_device_reset(PERIOD);
    VehicleSoundState on = engine_on_state();
    AudioSystem* system = audio_system_create_on(&AUDIO_DEVICE_FAKE);
    audio_system_set_state(system, &on);
    ASSERT_EQ(audio_system_start(system), 1);
    ASSERT_TRUE(fake_device_wait_finished(8, LIMIT));
    c.inject();
    // 300 ms of fault is 15 periods; 40 more buffers reach well past it.
    ASSERT_TRUE(fake_device_wait_finished(48, LIMIT)) << "the rotation stalled";
    audio_system_destroy(system);

    std::vector<FakeBuffer> finished = fake_device_finished();
    FakeDeviceCounts counts = fake_device_counts();
    EXPECT_TRUE(c.happened(finished, counts)) << "the fault did not happen";
    std::vector<int16_t> stream = joined(finished);
    EXPECT_EQ(first_difference(stream, reference_stream(on, stream.size())), stream.size());
    EXPECT_EQ(headers_in_last(finished, 8), size_t{AUDIO_BUFFER_COUNT});
    for (size_t k = finished.size() - 8; k < finished.size(); ++k) EXPECT_TRUE(finished[k].heard) << k;
    EXPECT_EQ(counts.opens, 1);
    EXPECT_EQ(counts.closes, 1);
  }
}

// Refused writes during start: the buffers after the refused one are rendered
// only once it is taken, so the stream is still in order.
TEST(DeviceFaults, WritesRefusedAtStartKeepTheOrder) {
  fake_device_reset(PERIOD);
  fake_device_fail_writes(2);  // buffer 1's write, then its first retry
  VehicleSoundState on = engine_on_state();
  AudioSystem* system = audio_system_create_on(&AUDIO_DEVICE_FAKE);
  audio_system_set_state(system, &on);
  // Buffer 0 goes through; the script refuses the next two writes.
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(fake_device_wait_finished(16, LIMIT));
  audio_system_destroy(system);
  std::vector<FakeBuffer> finished = fake_device_finished();
  EXPECT_EQ(fake_device_counts().refused_writes, 2);
  std::vector<int16_t> stream = joined(finished);
  EXPECT_EQ(first_difference(stream, reference_stream(on, stream.size())), stream.size());
  EXPECT_EQ(headers_in_last(finished, 8), size_t{AUDIO_BUFFER_COUNT});
}

// A second start on a playing system returns 0 and leaves it as it was: the
// same device, the same audio thread, the stream going on unbroken.
TEST(DeviceFaults, SecondStartChangesNothing) {
  fake_device_reset(PERIOD);
  VehicleSoundState on = engine_on_state();
  AudioSystem* system = audio_system_create_on(&AUDIO_DEVICE_FAKE);
  audio_system_set_state(system, &on);
  ASSERT_EQ(audio_system_start(system), 1);
  ASSERT_TRUE(fake_device_wait_finished(4, LIMIT));
  AudioDevice* device = system->device;
  std::thread::id audio_thread = system->thread.get_id();
  EXPECT_EQ(audio_system_start(system), 0);
  EXPECT_EQ(system->device, device);
  EXPECT_EQ(system->thread.get_id(), audio_thread);
  ASSERT_TRUE(fake_device_wait_finished(12, LIMIT));
  audio_system_destroy(system);
  EXPECT_EQ(fake_device_counts().opens, 1);
  std::vector<int16_t> stream = fake_device_samples();
  EXPECT_EQ(first_difference(stream, reference_stream(on, stream.size())), stream.size());
}

// Counts the writes the audio system makes on the null device.
std::atomic<int> null_writes{0};

int counted_write(AudioDevice* device, AudioBufferHeader* header) {
  null_writes.fetch_add(1);
  return AUDIO_DEVICE_NULL.write(device, header);
}

const AudioDeviceBackend COUNTED_NULL = [] {
  AudioDeviceBackend b = AUDIO_DEVICE_NULL;
  b.write = counted_write;
  return b;
}();

// With no output the audio system still runs at the pace of one: in a
// second about 23 buffers play (42.7 ms each) after the four of the start,
// so the audio thread is neither stuck nor spinning.
TEST(NullDevice, PacesTheAudioThreadLikeARealOutput) {
  null_writes.store(0);
  AudioSystem* system = audio_system_create_on(&COUNTED_NULL);
  ASSERT_NE(system, nullptr);
  ASSERT_EQ(audio_system_start(system), 1);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  audio_system_destroy(system);
  EXPECT_GE(null_writes.load(), 4 + 15);
  EXPECT_LE(null_writes.load(), 4 + 30);
}

}  // namespace
