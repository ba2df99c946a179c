// SPDX-License-Identifier: MIT
// The device contract of audio_device.h, held against every backend this
// machine can run (the fake, null and platform_contract_backends()): the calls the audio system makes,
// in the order it makes them, and every refusal it relies on, each checked
// to change nothing. Each case opens a device of its own and closes it; the
// waits are on done flags, bounded in time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "audio_contract.h"
#include "audio_device_fake.h"
#include "temp_dir.h"
#include "wait_until.h"

// A case's parameter is printed as its backend's name.
void PrintTo(const ContractBackend& backend, std::ostream* os) { *os << backend.name; }

namespace {

using test_support::TempDir;
using test_support::wait_until;

constexpr uint32_t FRAME = sizeof(int16_t);
constexpr auto LIMIT = std::chrono::seconds(10);
constexpr const char* UNPACED = "an unpaced output finishes a header as soon as it is written";

// A header with samples of its own, each sample its buffer's number and
// place, so that a recorded stream shows which buffer played where.
struct Buffer {
  std::vector<int16_t> samples;
  AudioBufferHeader header = {};
  Buffer(int number, size_t frames) : samples(frames) {
    for (size_t n = 0; n < frames; ++n) samples[n] = static_cast<int16_t>(number * 1000 + n % 1000);
    audio_device_header_set_buffer(&header, samples.data(), static_cast<uint32_t>(frames * FRAME));
  }
};

// What a failed call must leave as it was.
struct HeaderView {
  int16_t* data;
  uint32_t length_bytes;
  uint32_t flags;  // as the backend reports them
  void* device_record;
  bool operator==(const HeaderView&) const = default;
};

class DeviceContract : public ::testing::TestWithParam<ContractBackend> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    if (GetParam().set_up) GetParam().set_up(dir.path());
  }
  void TearDown() override {
    if (device != nullptr) {
      EXPECT_EQ(out->close(device), AUDIO_DEVICE_OK);
    }
  }

  void open() { ASSERT_EQ(out->open(&device), AUDIO_DEVICE_OK) << out->name; }
  HeaderView view(AudioBufferHeader& h) const { return {h.data, h.length_bytes, out->header_flags(&h), h.device_record}; }
  bool done(AudioBufferHeader& h) const { return (out->header_flags(&h) & AUDIO_DEVICE_DONE) != 0; }
  bool prepared(AudioBufferHeader& h) const { return (out->header_flags(&h) & AUDIO_DEVICE_PREPARED) != 0; }
  void queue(Buffer& b) {
    ASSERT_EQ(out->prepare(device, &b.header), AUDIO_DEVICE_OK);
    ASSERT_EQ(out->write(device, &b.header), AUDIO_DEVICE_OK);
  }
  bool wait_done(Buffer& b) {
    return wait_until([&] { return done(b.header); }, LIMIT);
  }

  const AudioDeviceBackend* out = GetParam().backend;
  AudioDevice* device = nullptr;
  TempDir dir;
};

TEST_P(DeviceContract, OpensAgainAfterClose) {
  for (int round = 0; round < 3; ++round) {
    AudioDevice* opened = nullptr;
    ASSERT_EQ(out->open(&opened), AUDIO_DEVICE_OK) << "round " << round;
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(out->close(opened), AUDIO_DEVICE_OK);
  }
}

TEST_P(DeviceContract, FailedOpenLeavesTheHandleAlone) {
  if (!GetParam().fail_next_open) GTEST_SKIP() << "no way to take the output away in-process";
  GetParam().fail_next_open(dir.path());
  AudioDevice* const untouched = reinterpret_cast<AudioDevice*>(&device);
  AudioDevice* handle = untouched;
  EXPECT_NE(out->open(&handle), AUDIO_DEVICE_OK);
  EXPECT_EQ(handle, untouched);
}

TEST_P(DeviceContract, NullHandlesAreRefused) {
  open();
  Buffer b(1, 512);
  const HeaderView before = view(b.header);
  EXPECT_EQ(out->open(nullptr), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->prepare(nullptr, &b.header), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->write(nullptr, &b.header), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->unprepare(nullptr, &b.header), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->prepare(device, nullptr), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->write(device, nullptr), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->unprepare(device, nullptr), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->reset(nullptr), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(out->close(nullptr), AUDIO_DEVICE_ERROR_INVALID_HANDLE);
  EXPECT_EQ(view(b.header), before);
}

// Without samples there is nothing to play: no samples, or less than a frame.
TEST_P(DeviceContract, PrepareRefusesAHeaderWithoutSamples) {
  open();
  Buffer b(1, 512);
  AudioBufferHeader no_data = {};
  audio_device_header_set_buffer(&no_data, nullptr, 512 * FRAME);
  AudioBufferHeader no_frame = {};
  audio_device_header_set_buffer(&no_frame, b.samples.data(), FRAME - 1);
  for (AudioBufferHeader* h : {&no_data, &no_frame}) {
    const HeaderView before = view(*h);
    EXPECT_EQ(out->prepare(device, h), AUDIO_DEVICE_ERROR_GENERAL);
    EXPECT_EQ(view(*h), before);
  }
}

TEST_P(DeviceContract, PrepareAndUnprepareSetAndClearTheFlag) {
  open();
  Buffer b(1, 512);
  // Unprepared, unprepare leaves it as it is.
  HeaderView before = view(b.header);
  EXPECT_EQ(out->unprepare(device, &b.header), AUDIO_DEVICE_OK);
  EXPECT_EQ(view(b.header), before);
  ASSERT_EQ(out->prepare(device, &b.header), AUDIO_DEVICE_OK);
  EXPECT_TRUE(prepared(b.header));
  // Prepared again: nothing changes.
  before = view(b.header);
  EXPECT_EQ(out->prepare(device, &b.header), AUDIO_DEVICE_OK);
  EXPECT_EQ(view(b.header), before);
  EXPECT_EQ(out->unprepare(device, &b.header), AUDIO_DEVICE_OK);
  EXPECT_FALSE(prepared(b.header));
  EXPECT_EQ(b.header.device_record, nullptr);
}

// A refused write queues nothing: the header is never finished, and the
// buffer written next is the next one played.
TEST_P(DeviceContract, WriteRefusesAnUnpreparedHeader) {
  open();
  Buffer refused(1, 512), next(2, 512);
  const HeaderView before = view(refused.header);
  EXPECT_EQ(out->write(device, &refused.header), AUDIO_DEVICE_ERROR_UNPREPARED);
  EXPECT_EQ(view(refused.header), before);
  queue(next);
  ASSERT_TRUE(wait_done(next));
  EXPECT_EQ(view(refused.header), before);
  EXPECT_EQ(out->unprepare(device, &next.header), AUDIO_DEVICE_OK);
  if (GetParam().played) {
    ASSERT_EQ(out->close(device), AUDIO_DEVICE_OK);
    device = nullptr;
    EXPECT_EQ(GetParam().played(dir.path()), next.samples);
  }
}

// Behind a buffer of two seconds, the one written after it stays queued: a
// second write, a prepare and an unprepare of it are refused and change
// nothing, and it still plays once, after the first.
TEST_P(DeviceContract, QueuedHeaderRefusesWritePrepareAndUnprepare) {
  if (!GetParam().keeps_queue) GTEST_SKIP() << UNPACED;
  open();
  Buffer ahead(1, 24000), queued(2, 512);
  queue(ahead);
  queue(queued);
  const HeaderView before = view(queued.header);
  EXPECT_TRUE(prepared(queued.header));
  EXPECT_EQ(out->write(device, &queued.header), AUDIO_DEVICE_ERROR_STILL_PLAYING);
  EXPECT_EQ(out->prepare(device, &queued.header), AUDIO_DEVICE_ERROR_STILL_PLAYING);
  EXPECT_EQ(out->unprepare(device, &queued.header), AUDIO_DEVICE_ERROR_STILL_PLAYING);
  EXPECT_EQ(view(queued.header), before);
  // Nothing above happened after the header had left the queue.
  ASSERT_FALSE(done(ahead.header)) << "two seconds played within the calls";
  ASSERT_TRUE(wait_done(queued));
  EXPECT_TRUE(done(ahead.header));
  EXPECT_EQ(out->unprepare(device, &queued.header), AUDIO_DEVICE_OK);
  EXPECT_EQ(out->unprepare(device, &ahead.header), AUDIO_DEVICE_OK);
  if (GetParam().played) {
    ASSERT_EQ(out->close(device), AUDIO_DEVICE_OK);
    device = nullptr;
    std::vector<int16_t> want = ahead.samples;
    want.insert(want.end(), queued.samples.begin(), queued.samples.end());
    EXPECT_EQ(GetParam().played(dir.path()), want);
  }
}

// The audio system's rotation: four headers, each finished one unprepared,
// prepared and written again. Done flags come in write order: whenever a
// header is seen done, every header written before it is done too.
TEST_P(DeviceContract, RotationFinishesHeadersInWriteOrder) {
  open();
  constexpr int HEADERS = 4, WRITES = 12;
  std::vector<Buffer> buffers;
  for (int k = 0; k < HEADERS; ++k) buffers.emplace_back(k, 512);
  std::vector<int16_t> want;
  std::vector<Buffer*> queued;  // in write order
  auto write = [&](Buffer& b) {
    queue(b);
    queued.push_back(&b);
    want.insert(want.end(), b.samples.begin(), b.samples.end());
  };
  for (Buffer& b : buffers) write(b);
  bool in_order = true;
  for (int finished = 0; finished < WRITES; ++finished) {
    Buffer& b = *queued.front();
    ASSERT_TRUE(wait_until(
        [&] {
          // Later headers first: one done before an earlier one is read
          // would otherwise go unseen.
          bool later_done = false;
          for (size_t k = queued.size(); k-- > 0;) {
            const bool d = done(queued[k]->header);
            if (later_done && !d) in_order = false;
            later_done = later_done || d;
          }
          return done(b.header);
        },
        LIMIT))
        << "write " << finished;
    queued.erase(queued.begin());
    ASSERT_EQ(out->unprepare(device, &b.header), AUDIO_DEVICE_OK);
    EXPECT_FALSE(prepared(b.header));
    if (finished + HEADERS < WRITES) {
      b.header = AudioBufferHeader{};
      audio_device_header_set_buffer(&b.header, b.samples.data(), static_cast<uint32_t>(b.samples.size() * FRAME));
      write(b);
    }
  }
  EXPECT_TRUE(in_order) << "a header was done before one written earlier";
  if (GetParam().played) {
    ASSERT_EQ(out->close(device), AUDIO_DEVICE_OK);
    device = nullptr;
    EXPECT_EQ(GetParam().played(dir.path()), want);
  }
}

// Reset returns with every queued header done, and the device plays on.
TEST_P(DeviceContract, ResetFinishesEveryQueuedHeaderAndTheDevicePlaysOn) {
  open();
  Buffer a(1, 24000), b(2, 512), c(3, 512);
  queue(a);
  queue(b);
  queue(c);
  ASSERT_EQ(out->reset(device), AUDIO_DEVICE_OK);
  for (Buffer* x : {&a, &b, &c}) {
    EXPECT_TRUE(done(x->header));
    EXPECT_TRUE(prepared(x->header));
    EXPECT_EQ(out->unprepare(device, &x->header), AUDIO_DEVICE_OK);
  }
  EXPECT_EQ(out->reset(device), AUDIO_DEVICE_OK) << "reset of an idle device";
  Buffer after(4, 512);
  queue(after);
  EXPECT_TRUE(wait_done(after));
  EXPECT_EQ(out->unprepare(device, &after.header), AUDIO_DEVICE_OK);
}

// Close with headers still queued succeeds and releases the device: their
// samples are freed right after (a device that touched them later would be
// caught by the address sanitizer), and a new device opens.
TEST_P(DeviceContract, CloseWithHeadersQueuedReleasesTheDevice) {
  open();
  {
    Buffer a(1, 24000), b(2, 512);
    queue(a);
    queue(b);
    const auto t0 = std::chrono::steady_clock::now();
    // Windows' waveOut refuses this close (WAVERR_STILLPLAYING; Wine's
    // closes): the backend takes the headers back and closes all the same.
    EXPECT_EQ(out->close(device), AUDIO_DEVICE_OK);
    device = nullptr;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  }
  open();
  Buffer c(3, 512);
  queue(c);
  EXPECT_TRUE(wait_done(c));
  EXPECT_EQ(out->unprepare(device, &c.header), AUDIO_DEVICE_OK);
}

// A device paced at 12000 Hz takes about as long as the buffers would play: 0.5 s of
// samples neither done at once nor after several times as long.
TEST_P(DeviceContract, PacedBackendTakesTheTimeTheBufferPlays) {
  if (!GetParam().real_pace) GTEST_SKIP() << "not paced at 12000 Hz";
  open();
  Buffer b(1, 6000);
  const auto t0 = std::chrono::steady_clock::now();
  queue(b);
  ASSERT_TRUE(wait_done(b));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(out->unprepare(device, &b.header), AUDIO_DEVICE_OK);
}

std::vector<ContractBackend> contract_backends() {
  std::vector<ContractBackend> all = {
      {"fake", &AUDIO_DEVICE_FAKE, true, true, [](const std::filesystem::path&) { fake_device_reset_paced(); },
       [](const std::filesystem::path&) { fake_device_fail_open(); },
       [](const std::filesystem::path&) { return fake_device_samples(); }},
      {"null", &AUDIO_DEVICE_NULL, true, true, nullptr, nullptr, nullptr},
  };
  for (ContractBackend& b : platform_contract_backends()) all.push_back(b);
  return all;
}

INSTANTIATE_TEST_SUITE_P(Backends, DeviceContract, ::testing::ValuesIn(contract_backends()),
                         [](const ::testing::TestParamInfo<ContractBackend>& backend) { return backend.param.name; });

}  // namespace
