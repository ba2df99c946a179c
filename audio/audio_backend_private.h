// SPDX-License-Identifier: MIT
// audio_backend_private: the inside of the audio module, not its interface.
// The AudioSystem record and the module's private functions, shared by
// audio_backend.cpp, its tests (tests/audio, and the comparison of the
// firmware's refill with this one) and its benchmark. Programs and tools use
// audio_backend.h only; a tool that needs to reach the device does it through
// a backend table of its own (audio_device.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "audio_backend.h"
#include "audio_device.h"
#include "engine_sound.h"
#include "vehicle_sound_state.h"

constexpr int AUDIO_BUFFER_COUNT = 4;
constexpr int AUDIO_BUFFER_SAMPLES = 512;

struct AudioSystem {
  const AudioDeviceBackend* backend;                         // the device calls, set at creation
  AudioDevice* device;                                       // the open device; null while none is open
  AudioBufferHeader headers[AUDIO_BUFFER_COUNT];             // header i describes buffer i
  int16_t buffers[AUDIO_BUFFER_COUNT][AUDIO_BUFFER_SAMPLES]; // read in place by the device
  std::thread thread;                                        // the audio thread; not joinable while there is none
  std::mutex lock;                                           // guards snapshot and nothing else
  std::atomic<int32_t> running;                              // 1 while the audio thread is to go on
  VehicleSoundState snapshot;                                // the state as last handed in
  const int16_t* clip;                                       // guarded by lock: the recording played
  size_t clip_count;                                         // in place of the engine (null: none),
  size_t clip_position;                                      // its length and the samples taken
  EngineSound engine;                                        // driven only by this system
  // Non-zero while buffer i is not with the device: UNQUEUED_REFUSED when it
  // is rendered but its prepare or write failed, UNQUEUED_NOT_RENDERED when
  // start stopped at an earlier refused buffer. The audio thread deals with these
  // first, in index order, so the rotation keeps all four buffers in order.
  // Touched by whoever owns the headers.
  uint8_t unqueued[AUDIO_BUFFER_COUNT];
};

constexpr uint8_t UNQUEUED_REFUSED = 1;
constexpr uint8_t UNQUEUED_NOT_RENDERED = 2;

// Refills buffer i from the snapshot: takes seven fields under the lock,
// drives the engine and renders 512 samples. Audio thread (or the caller of
// start before the audio thread exists).
void audio_system_fill_buffer(AudioSystem* system, int i);
