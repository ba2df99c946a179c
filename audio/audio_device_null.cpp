// SPDX-License-Identifier: MIT
// audio_device_null: the device contract with no output behind it.
//
// How it works
//   The queue is the caller's headers in write order. A pacing thread of the
//   device's own marks the head header done when its frames would have
//   finished playing at 12000 Hz after the previous one; a header written to
//   an idle device starts playing when it is written. Nothing is read from
//   the samples. Reset marks every queued header done on the caller's
//   thread; close ends the pacing thread and waits for it.
#include "audio_device.h"
#include "audio_device_queue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t RATE = 12000;
// More than the audio system's four buffers ever queued at once.
constexpr size_t QUEUE_CAPACITY = 16;

struct NullDevice {
  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  AudioBufferHeader* queue[QUEUE_CAPACITY] = {};
  size_t head = 0;
  size_t count = 0;
  Clock::time_point head_started;  // when the head header began to "play"
  bool quit = false;
  std::thread pacer;
};

// The contract's opaque handle is this record.
NullDevice* null_record(AudioDevice* handle) { return reinterpret_cast<NullDevice*>(handle); }
AudioDevice* null_handle(NullDevice* device) { return reinterpret_cast<AudioDevice*>(device); }

Clock::duration playing_time(const AudioBufferHeader* header) {
  const int64_t frames = header->length_bytes / sizeof(int16_t);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::microseconds((frames * 1000000 + RATE - 1) / RATE));
}

void complete_head(NullDevice* d) {
  AudioBufferHeader* header = d->queue[d->head];
  d->head = (d->head + 1) % QUEUE_CAPACITY;
  d->count -= 1;
  audio_device_queue_done(header);
}

void pacer_proc(NullDevice* d) {
  std::unique_lock<std::mutex> lock(d->mutex);
  while (!d->quit) {
    if (d->count == 0) {
      d->wake.wait(lock);
      continue;
    }
    const Clock::time_point due = d->head_started + playing_time(d->queue[d->head]);
    if (Clock::now() < due) {
      d->wake.wait_until(lock, due);
      continue;
    }
    complete_head(d);
    d->head_started = due;
  }
}

int null_open(AudioDevice** device) {
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  NullDevice* d = new (std::nothrow) NullDevice();
  if (d == nullptr) return AUDIO_DEVICE_ERROR_NO_MEMORY;
  try {
    d->pacer = std::thread(pacer_proc, d);
  } catch (...) {
    delete d;
    return AUDIO_DEVICE_ERROR_NO_MEMORY;
  }
  *device = null_handle(d);
  return AUDIO_DEVICE_OK;
}

int null_prepare(AudioDevice* handle, AudioBufferHeader* header) {
  NullDevice* device = null_record(handle);
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(device->mutex);
  return audio_device_queue_prepare(header);
}

int null_write(AudioDevice* handle, AudioBufferHeader* header) {
  NullDevice* device = null_record(handle);
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(device->mutex);
  if (const int refused = audio_device_queue_writable(header); refused != AUDIO_DEVICE_OK) return refused;
  if (device->count == QUEUE_CAPACITY) return AUDIO_DEVICE_ERROR_NO_MEMORY;
  audio_device_queue_take(header);
  // A buffer written to an idle device starts now, not where the last one
  // ended.
  if (device->count == 0) device->head_started = Clock::now();
  device->queue[(device->head + device->count) % QUEUE_CAPACITY] = header;
  device->count += 1;
  device->wake.notify_all();
  return AUDIO_DEVICE_OK;
}

int null_unprepare(AudioDevice* handle, AudioBufferHeader* header) {
  NullDevice* device = null_record(handle);
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(device->mutex);
  return audio_device_queue_unprepare(header);
}

int null_reset(AudioDevice* handle) {
  NullDevice* device = null_record(handle);
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(device->mutex);
  while (device->count > 0) complete_head(device);
  device->wake.notify_all();
  return AUDIO_DEVICE_OK;
}

int null_close(AudioDevice* handle) {
  NullDevice* device = null_record(handle);
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  {
    std::lock_guard<std::mutex> guard(device->mutex);
    device->quit = true;
    device->wake.notify_all();
  }
  device->pacer.join();
  delete device;
  return AUDIO_DEVICE_OK;
}

}  // namespace

const AudioDeviceBackend AUDIO_DEVICE_NULL = {
    "null",       null_open,  null_prepare, null_write, null_unprepare,
    null_reset,   null_close, audio_device_queue_header_flags,
};
