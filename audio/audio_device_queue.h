// SPDX-License-Identifier: MIT
// audio_device_queue: the buffer-header bookkeeping of a backend that keeps
// its own play queue (ALSA, null, and the tests' fake). The waveOut backend
// leaves all of this to waveOut itself.
//
// Every function here is called with the device's lock held, except
// audio_device_queue_header_flags, which any thread may call. The rules and
// result codes are waveOut's, so every backend answers the caller alike.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio_device.h"

// Marks a header written and not yet done, as WHDR_INQUEUE does.
constexpr uint32_t AUDIO_DEVICE_IN_QUEUE = 0x10;

// The header's flags word. The caller's thread polls it while the device
// writes it, so every access is atomic.
inline std::atomic_ref<uint32_t> audio_device_queue_flags(AudioBufferHeader* header) {
  return std::atomic_ref<uint32_t>(header->flags);
}

// The backend's header_flags: the acquire load pairs with the release store
// of audio_device_queue_done.
inline uint32_t audio_device_queue_header_flags(AudioBufferHeader* header) {
  return audio_device_queue_flags(header).load(std::memory_order_acquire);
}

// prepare's checks and flag: a header needs its samples (at
// least one frame) and must not be queued.
inline int audio_device_queue_prepare(AudioBufferHeader* header) {
  if (header->data == nullptr || header->length_bytes < sizeof(int16_t)) return AUDIO_DEVICE_ERROR_GENERAL;
  const uint32_t flags = audio_device_queue_flags(header).load(std::memory_order_relaxed);
  if ((flags & AUDIO_DEVICE_IN_QUEUE) != 0) return AUDIO_DEVICE_ERROR_STILL_PLAYING;
  audio_device_queue_flags(header).store(flags | AUDIO_DEVICE_PREPARED, std::memory_order_relaxed);
  return AUDIO_DEVICE_OK;
}

// Whether write may queue the header: prepared, and not queued.
inline int audio_device_queue_writable(AudioBufferHeader* header) {
  const uint32_t flags = audio_device_queue_flags(header).load(std::memory_order_relaxed);
  if ((flags & AUDIO_DEVICE_PREPARED) == 0) return AUDIO_DEVICE_ERROR_UNPREPARED;
  if ((flags & AUDIO_DEVICE_IN_QUEUE) != 0) return AUDIO_DEVICE_ERROR_STILL_PLAYING;
  return AUDIO_DEVICE_OK;
}

// A writable header taken into the queue: done cleared, in the queue.
inline void audio_device_queue_take(AudioBufferHeader* header) {
  const uint32_t flags = audio_device_queue_flags(header).load(std::memory_order_relaxed);
  audio_device_queue_flags(header).store((flags & ~AUDIO_DEVICE_DONE) | AUDIO_DEVICE_IN_QUEUE,
                                         std::memory_order_relaxed);
}

// A header played (or dropped by reset) leaves the queue marked done. The
// release store hands the header back: the device must not touch it after.
inline void audio_device_queue_done(AudioBufferHeader* header) {
  const uint32_t flags = audio_device_queue_flags(header).load(std::memory_order_relaxed);
  audio_device_queue_flags(header).store((flags & ~AUDIO_DEVICE_IN_QUEUE) | AUDIO_DEVICE_DONE,
                                         std::memory_order_release);
}

// unprepare's check and flag: a queued header stays prepared.
inline int audio_device_queue_unprepare(AudioBufferHeader* header) {
  const uint32_t flags = audio_device_queue_flags(header).load(std::memory_order_relaxed);
  if ((flags & AUDIO_DEVICE_IN_QUEUE) != 0) return AUDIO_DEVICE_ERROR_STILL_PLAYING;
  audio_device_queue_flags(header).store(flags & ~AUDIO_DEVICE_PREPARED, std::memory_order_relaxed);
  return AUDIO_DEVICE_OK;
}
