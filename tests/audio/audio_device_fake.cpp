// SPDX-License-Identifier: MIT
// audio_device_fake: see audio_device_fake.h. One mutex guards the script,
// the queue and the record; the player thread is the only one that finishes
// buffers, apart from reset, which finishes all of them at once.
#include "audio_device_fake.h"

#include "audio_device_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// One instance serves the whole process, so a script set before open holds for the next device,
// and the record outlives close until fake_device_reset clears it.
struct Fake {
  std::mutex mutex;
  // Shared by the player, waiting for work, and fake_device_wait_finished, waiting for results.
  // Every signal is therefore notify_all, and each waiter checks its condition again on waking.
  std::condition_variable wake;
  // Script.
  Clock::duration period = std::chrono::milliseconds(20);
  bool real_pace = false;  // each buffer takes as long as it plays at 12000 Hz
  bool fail_open = false;
  int fail_writes = 0;
  Clock::duration late = Clock::duration::zero();
  bool lost = false;
  bool lost_writes_fail = false;
  Clock::time_point back_at;
  // State.
  bool open = false;
  bool quit = false;
  std::deque<AudioBufferHeader*> queue;
  // When the head buffer began on the playing schedule, which may be a little earlier than the
  // moment the player got to it.
  Clock::time_point head_started;
  std::thread player;
  std::vector<FakeBuffer> finished;
  FakeDeviceCounts counts = {};
};

Fake& fake() {
  static Fake instance;
  return instance;
}

// How long the head buffer takes to finish.
Clock::duration head_period(const Fake& f) {
  if (!f.real_pace) return f.period;
  // Needs a non-empty queue. 6000 frames give 6000 * 1000000 / 12000 = 500000 us, half a second;
  // the product, 6e9, is past 32 bits, hence int64_t.
  const auto frames = static_cast<int64_t>(f.queue.front()->length_bytes / sizeof(int16_t));
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(frames * 1000000 / 12000));
}

// A loss ends lazily: the flag is cleared by the first player pass or write at or after back_at.
void update_loss(Fake& f, Clock::time_point now) {
  if (f.lost && now >= f.back_at) f.lost = false;
}

// Holds the mutex except while waiting, and works out the due time afresh after each wake, so a
// script change, a reset or a close takes effect in the middle of a buffer.
void player_proc() {
  Fake& f = fake();
  std::unique_lock<std::mutex> lock(f.mutex);
  while (!f.quit) {
    Clock::time_point now = Clock::now();
    update_loss(f, now);
    if (f.queue.empty()) {
      f.wake.wait(lock);
      continue;
    }
    const Clock::duration period = head_period(f);
    Clock::time_point due = f.head_started + period + f.late;
    if (f.lost) due = std::min(due, std::max(f.back_at, now));
    if (now < due) {
      f.wake.wait_until(lock, due);
      continue;
    }
    if (now < f.head_started + period + f.late) continue;  // woken for the return only
    AudioBufferHeader* header = f.queue.front();
    f.queue.pop_front();
    // The samples are copied before the header is marked done, since from then on its owner may
    // refill or free them. During a loss buffers still finish on schedule, but are recorded with
    // false here.
    f.finished.push_back(FakeBuffer{header,
                                    std::vector<int16_t>(header->data, header->data + header->length_bytes / 2),
                                    !f.lost, now});
    audio_device_queue_done(header);
    // Advances by the schedule, not from now, so wake-up delays do not add up: with a 20 ms
    // period, a buffer due at 20 and finished at 21 leaves the next due at 40.
    f.head_started += period + f.late;
    // More than a period behind, the schedule restarts from now; otherwise the backlog would
    // finish in a burst.
    if (f.head_started < now - period) f.head_started = now;
    f.late = Clock::duration::zero();
    f.wake.notify_all();
  }
}

}  // namespace

// Resets the script and the record only: an open device, its queue and its player stay as they
// are.
void fake_device_reset(std::chrono::milliseconds period) {
  Fake& f = fake();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.period = period;
  f.real_pace = false;
  f.fail_open = false;
  f.fail_writes = 0;
  f.late = Clock::duration::zero();
  f.lost = false;
  f.finished.clear();
  f.counts = {};
}

void fake_device_reset_paced() {
  fake_device_reset(std::chrono::milliseconds(20));
  // Locked only after fake_device_reset has returned, because it takes the same non-recursive
  // mutex.
  std::lock_guard<std::mutex> guard(fake().mutex);
  fake().real_pace = true;
}

void fake_device_fail_open() {
  std::lock_guard<std::mutex> guard(fake().mutex);
  fake().fail_open = true;
}

void fake_device_fail_writes(int count) {
  std::lock_guard<std::mutex> guard(fake().mutex);
  fake().fail_writes = count;
}

// Delays one buffer: the one playing, or the next one written if the device is idle. The wake
// makes a sleeping player count the delay in.
void fake_device_late_once(std::chrono::milliseconds late) {
  std::lock_guard<std::mutex> guard(fake().mutex);
  fake().late = late;
  fake().wake.notify_all();
}

void fake_device_lose(std::chrono::milliseconds back_after, bool writes_fail) {
  Fake& f = fake();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.lost = true;
  f.lost_writes_fail = writes_fail;
  f.back_at = Clock::now() + back_after;
  f.wake.notify_all();
}

std::vector<FakeBuffer> fake_device_finished() {
  std::lock_guard<std::mutex> guard(fake().mutex);
  return fake().finished;
}

std::vector<int16_t> fake_device_samples() {
  std::vector<int16_t> out;
  for (const FakeBuffer& b : fake_device_finished()) out.insert(out.end(), b.samples.begin(), b.samples.end());
  return out;
}

FakeDeviceCounts fake_device_counts() {
  Fake& f = fake();
  std::lock_guard<std::mutex> guard(f.mutex);
  FakeDeviceCounts c = f.counts;
  // The queue length is read live, while the other counts add up since the last fake_device_reset.
  c.queued = static_cast<int>(f.queue.size());
  return c;
}

bool fake_device_wait_finished(size_t count, std::chrono::milliseconds limit) {
  Fake& f = fake();
  std::unique_lock<std::mutex> lock(f.mutex);
  return f.wake.wait_for(lock, limit, [&f, count] { return f.finished.size() >= count; });
}

namespace {

int fake_open(AudioDevice** device) {
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  // One device at a time: its handle is the address of one byte.
  static char the_device;
  Fake& f = fake();
  std::lock_guard<std::mutex> guard(f.mutex);
  // A scripted failure is used up by one open. Either refusal leaves *device untouched.
  if (f.fail_open || f.open) {
    f.fail_open = false;
    return AUDIO_DEVICE_ERROR_BAD_DEVICE;
  }
  f.open = true;
  // Cleared before the thread starts, or a player made after an earlier close would leave its loop
  // at once.
  f.quit = false;
  f.counts.opens += 1;
  f.player = std::thread(player_proc);
  *device = reinterpret_cast<AudioDevice*>(&the_device);
  return AUDIO_DEVICE_OK;
}

int fake_prepare(AudioDevice* device, AudioBufferHeader* header) {
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(fake().mutex);
  return audio_device_queue_prepare(header);
}

int fake_write(AudioDevice* device, AudioBufferHeader* header) {
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  Fake& f = fake();
  std::lock_guard<std::mutex> guard(f.mutex);
  update_loss(f, Clock::now());
  f.counts.writes += 1;
  // Scripted refusals come before the header is looked at and leave it unchanged. They count in
  // both writes and refused_writes; a refusal by the queue rules below counts in writes alone.
  if (f.fail_writes > 0 || (f.lost && f.lost_writes_fail)) {
    if (f.fail_writes > 0) f.fail_writes -= 1;
    f.counts.refused_writes += 1;
    return AUDIO_DEVICE_ERROR_BAD_DEVICE;
  }
  if (const int refused = audio_device_queue_writable(header); refused != AUDIO_DEVICE_OK) return refused;
  audio_device_queue_take(header);
  // A buffer written to an idle device starts playing now.
  if (f.queue.empty()) f.head_started = Clock::now();
  f.queue.push_back(header);
  f.wake.notify_all();
  return AUDIO_DEVICE_OK;
}

int fake_unprepare(AudioDevice* device, AudioBufferHeader* header) {
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(fake().mutex);
  return audio_device_queue_unprepare(header);
}

int fake_reset(AudioDevice* device) {
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  Fake& f = fake();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.counts.resets += 1;
  // These headers become done without entering the finished record, so fake_device_samples leaves
  // them out.
  for (AudioBufferHeader* header : f.queue) audio_device_queue_done(header);
  f.queue.clear();
  f.wake.notify_all();
  return AUDIO_DEVICE_OK;
}

int fake_close(AudioDevice* device) {
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  Fake& f = fake();
  {
    std::lock_guard<std::mutex> guard(f.mutex);
    f.quit = true;
    f.wake.notify_all();
  }
  // Joined with the mutex released, since the player needs it to see quit. After the join nothing
  // here touches the queued headers, which are dropped without being marked done.
  f.player.join();
  std::lock_guard<std::mutex> guard(f.mutex);
  f.queue.clear();
  f.open = false;
  f.counts.closes += 1;
  return AUDIO_DEVICE_OK;
}

}  // namespace

const AudioDeviceBackend AUDIO_DEVICE_FAKE = {
    "fake",     fake_open,  fake_prepare, fake_write, fake_unprepare,
    fake_reset, fake_close, audio_device_queue_header_flags,
};
