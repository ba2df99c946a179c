// SPDX-License-Identifier: MIT
// audio_backend: buffer rotation, state snapshot, output and the audio thread.
//
// How it works
//   Start renders the first four buffers on the caller's thread and queues
//   them, then starts the audio thread. The audio thread polls the four
//   headers: each one the device has finished is unprepared, refilled from
//   the latest snapshot and queued again at the end of the device's queue, so
//   the stream follows the order of refilling and never repeats or skips a
//   buffer. Between passes it pauses 1 ms (after a refill) or 4 ms (when
//   nothing was done).
//
//   Every device call's result is checked. A buffer the device did not accept
//   (a failed prepare or write) stays rendered and is offered again on the
//   next pass, unchanged, before anything newer is rendered, so a passing
//   fault neither drops a buffer from the rotation nor skips, repeats or
//   reorders a sound; a done buffer whose unprepare fails is left done and
//   tried again next pass. The device backend heals a lost output by itself
//   and keeps the done flags coming meanwhile, so the audio thread never
//   waits on anything but its own pause.
//
//   The device is reached only through the backend table the system was
//   created with (audio_device.h); no platform header is included, so the
//   same file serves every platform and every backend.
#include "audio_backend_private.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t BUFFER_BYTES = AUDIO_BUFFER_SAMPLES * sizeof(int16_t);

// Hands rendered buffer i to the device: prepare (unless it still is from a
// failed write) and write. Returns whether the device took it; if not, the
// buffer is marked for another try.
bool queue_buffer(AudioSystem* system, int i) {
  AudioBufferHeader* header = &system->headers[i];
  audio_device_header_set_buffer(header, system->buffers[i], BUFFER_BYTES);
  const AudioDeviceBackend* out = system->backend;
  bool prepared = (out->header_flags(header) & AUDIO_DEVICE_PREPARED) != 0;
  bool taken = (prepared || out->prepare(system->device, header) == AUDIO_DEVICE_OK) &&
               out->write(system->device, header) == AUDIO_DEVICE_OK;
  system->unqueued[i] = taken ? 0 : UNQUEUED_REFUSED;
  return taken;
}

// The audio thread. Real-time rule: nothing in a pass allocates, prints or
// takes a lock other than the snapshot copy inside audio_system_fill_buffer,
// and the device calls only hand a header over; none waits on the device.
void audio_thread_proc(AudioSystem* system) {
  for (;;) {
    if (system->running.load() == 0) {
      return;
    }
    bool refilled = false;
    bool refused = false;
    // A buffer the device refused goes first, and nothing newer is rendered
    // until it is taken, so the queue keeps the order of rendering.
    for (int i = 0; i < AUDIO_BUFFER_COUNT && !refused; ++i) {
      if (system->unqueued[i] == UNQUEUED_NOT_RENDERED) audio_system_fill_buffer(system, i);
      if (system->unqueued[i] != 0) {
        refused = !queue_buffer(system, i);
        refilled = refilled || !refused;
      }
    }
    for (int i = 0; i < AUDIO_BUFFER_COUNT && !refused; ++i) {
      AudioBufferHeader* header = &system->headers[i];
      if ((system->backend->header_flags(header) & AUDIO_DEVICE_DONE) == 0) {
        continue;
      }
      if (system->backend->unprepare(system->device, header) != AUDIO_DEVICE_OK) {
        continue;
      }
      *header = AudioBufferHeader{};
      audio_system_fill_buffer(system, i);
      refused = !queue_buffer(system, i);
      refilled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(refilled ? 1 : 4));
  }
}

}  // namespace

void audio_system_fill_buffer(AudioSystem* system, int i) {
  float rpm;
  int32_t engine_running, layer_k, layer_body, layer_bark, sound_enabled;
  float volume;
  int16_t clip[AUDIO_BUFFER_SAMPLES];
  size_t clip_samples = 0;
  bool clip_plays = false;
  {
    std::lock_guard<std::mutex> guard(system->lock);
    rpm = system->snapshot.rpm;
    engine_running = system->snapshot.engine_running;
    layer_k = system->snapshot.layer_k;
    layer_body = system->snapshot.layer_body;
    layer_bark = system->snapshot.layer_bark;
    sound_enabled = system->snapshot.sound_enabled;
    volume = system->snapshot.volume;
    if (system->clip != nullptr) {
      // Copied here, so that the caller may free the clip once it has ended
      // it: 1 KiB, the only thing besides the state done under the lock.
      clip_plays = true;
      clip_samples = std::min<size_t>(AUDIO_BUFFER_SAMPLES, system->clip_count - system->clip_position);
      std::memcpy(clip, system->clip + system->clip_position, clip_samples * sizeof(int16_t));
      system->clip_position += clip_samples;
      if (system->clip_position == system->clip_count) system->clip = nullptr;
    }
  }
  engine_set_rpm(&system->engine, rpm);
  engine_set_running(&system->engine, engine_running);
  engine_set_layers(&system->engine, layer_k, layer_body, layer_bark);
  float gain = sound_enabled != 0 ? volume * ENGINE_OUTPUT_GAIN : 0.0f;
  int16_t* out = system->buffers[i];
  float samples[AUDIO_BUFFER_SAMPLES];
  engine_generate_block(&system->engine, ENGINE_SOUND_DT, samples, AUDIO_BUFFER_SAMPLES);
  if (clip_plays) {
    const float clip_gain = sound_enabled != 0 ? volume : 0.0f;
    for (size_t n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) {
      const float x = n < clip_samples ? static_cast<float>(clip[n]) * clip_gain : 0.0f;
      // NaN (from a non-finite volume) has no 16-bit value: silence.
      out[n] = std::isnan(x) ? 0 : x >= 32767.0f ? 32767 : x <= -32767.0f ? -32767 : static_cast<int16_t>(x);
    }
    return;
  }
  for (int n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) {
    out[n] = engine_output_s16(samples[n] * gain);
  }
}

AudioSystem* audio_system_create(void) { return audio_system_create_on(audio_device_default()); }

AudioSystem* audio_system_create_on(const AudioDeviceBackend* backend) {
  if (backend == nullptr) {
    return nullptr;
  }
  void* memory = std::calloc(1, sizeof(AudioSystem));
  if (memory == nullptr) {
    return nullptr;
  }
  // Value-initialisation keeps the zero fill for every plain field and
  // constructs the thread handle, the mutex and the atomics in place.
  AudioSystem* system = new (memory) AudioSystem();
  system->backend = backend;
  vehicle_sound_state_init(&system->snapshot);
  engine_init(&system->engine);
  return system;
}

int audio_system_start(AudioSystem* system) {
  // A system that already holds a device (a second start) is left alone.
  if (system == nullptr || system->device != nullptr) {
    return 0;
  }
  if (system->backend->open(&system->device) != AUDIO_DEVICE_OK) {
    system->device = nullptr;
    return 0;
  }
  // Once the device refuses a buffer, the rest are left for the audio thread to
  // render after it has been taken, so the stream stays in order.
  bool refused = false;
  for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
    if (refused) {
      system->unqueued[i] = UNQUEUED_NOT_RENDERED;
      continue;
    }
    audio_system_fill_buffer(system, i);
    refused = !queue_buffer(system, i);
  }
  system->running.exchange(1);
  try {
    system->thread = std::thread(audio_thread_proc, system);
  } catch (...) {
    // Queued without an audio thread: the device plays the four buffers once; stop
    // and destroy still reset and close it.
    return 0;
  }
  return 1;
}

void audio_system_set_state(AudioSystem* system, const VehicleSoundState* state) {
  if (system == nullptr || state == nullptr) {
    return;
  }
  std::lock_guard<std::mutex> guard(system->lock);
  system->snapshot = *state;
}

void audio_system_set_banks(AudioSystem* system, const GrainRef* const banks[3][3]) {
  if (system == nullptr) return;
  engine_init(&system->engine);
  engine_set_banks(&system->engine, banks);
}

void audio_system_play_clip(AudioSystem* system, const int16_t* samples, size_t count) {
  if (system == nullptr) return;
  std::lock_guard<std::mutex> guard(system->lock);
  const bool plays = samples != nullptr && count > 0;
  system->clip = plays ? samples : nullptr;
  system->clip_count = plays ? count : 0;
  system->clip_position = 0;
}

long audio_system_clip_position(AudioSystem* system) {
  if (system == nullptr) return -1;
  std::lock_guard<std::mutex> guard(system->lock);
  return system->clip != nullptr ? static_cast<long>(system->clip_position) : -1;
}

void audio_system_stop(AudioSystem* system) {
  if (system == nullptr) {
    return;
  }
  system->running.exchange(0);
  if (system->thread.joinable()) {
    // Waits as long as it takes: the audio thread's last pass is bounded (four
    // refills, device calls that never wait on the device, a short pause),
    // and the device and the record must not go away while it can reach them.
    system->thread.join();
  }
  if (system->device == nullptr) {
    return;
  }
  // A reset returns every queued header done, so the unprepares cannot find
  // one still queued. Without a reset the headers are left as they are and
  // close abandons them; the handle is dead after close whatever it returns,
  // and the headers are the system's again, as they were when it was made.
  // Each call returns within a bounded time whatever the sound server does.
  const AudioDeviceBackend* out = system->backend;
  bool reset = out->reset(system->device) == AUDIO_DEVICE_OK;
  for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
    if (reset && (out->header_flags(&system->headers[i]) & AUDIO_DEVICE_PREPARED) != 0) {
      out->unprepare(system->device, &system->headers[i]);
    }
    system->unqueued[i] = 0;
  }
  out->close(system->device);
  system->device = nullptr;
  for (AudioBufferHeader& header : system->headers) header = AudioBufferHeader{};
}

void audio_system_destroy(AudioSystem* system) {
  if (system == nullptr) {
    return;
  }
  audio_system_stop(system);
  system->~AudioSystem();
  std::free(system);
}
