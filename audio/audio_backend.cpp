// audio_backend: buffer rotation, state snapshot, output stage and worker.
//
// How it works
//   Start renders the first four buffers on the caller's thread and queues
//   them, then starts the worker. The worker polls the four headers: each one
//   the device has finished is unprepared, refilled from the latest snapshot
//   and queued again at the end of the device's queue, so the stream follows
//   the order of refilling and never repeats or skips a buffer. Between passes
//   it pauses 1 ms (after a refill) or 4 ms (when nothing was done).
//
//   Only the device contract of audio_device.h is used here; no platform
//   header is included, so the same file serves every platform.
#include "audio_backend_private.h"

#include <chrono>
#include <cstdlib>
#include <new>

namespace {

constexpr uint32_t BUFFER_BYTES = AUDIO_BUFFER_SAMPLES * sizeof(int16_t);

// Worker thread. Real-time rule: nothing in a pass allocates, prints, takes a
// lock other than the snapshot copy inside audio_system_fill_buffer, or calls
// a toolkit; the device calls only hand a header over.
void audio_thread_proc(AudioSystem* system) {
  for (;;) {
    if (system->running.load() == 0) {
      return;
    }
    int32_t stall = system->stall_once_ms.load(std::memory_order_relaxed);
    if (stall != 0) {
      system->stall_once_ms.store(0, std::memory_order_relaxed);
      std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    }
    bool refilled = false;
    for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
      AudioBufferHeader* header = &system->headers[i];
      if ((audio_device_header_flags(header) & AUDIO_DEVICE_DONE) == 0) {
        continue;
      }
      audio_device_unprepare(system->wave_out, header);
      *header = AudioBufferHeader{};
      audio_system_fill_buffer(system, i);
      audio_device_header_set_buffer(header, system->buffers[i], BUFFER_BYTES);
      audio_device_prepare(system->wave_out, header);
      audio_device_write(system->wave_out, header);
      refilled = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(refilled ? 1 : 4));
  }
}

}  // namespace

int16_t audio_system_output_stage(float x) {
  float y;
  if (x >= 0.0f) {
    y = x / (x * 0.18f + 1.0f);
  } else {
    y = x / (1.0f - x * 0.18f);
  }
  if (y > 1.0f) {
    return 32767;
  }
  float limited = y < -1.0f ? -1.0f : y;
  return static_cast<int16_t>(limited * 32767.0f);
}

void audio_system_fill_buffer(AudioSystem* system, int i) {
  float rpm;
  int32_t engine_running, layer_k, layer_body, layer_bark, sound_enabled;
  float volume;
  {
    std::lock_guard<std::mutex> guard(system->lock);
    rpm = system->snapshot.rpm;
    engine_running = system->snapshot.engine_running;
    layer_k = system->snapshot.layer_k;
    layer_body = system->snapshot.layer_body;
    layer_bark = system->snapshot.layer_bark;
    sound_enabled = system->snapshot.sound_enabled;
    volume = system->snapshot.volume;
  }
  engine_set_rpm(&system->engine, rpm);
  engine_set_running(&system->engine, engine_running);
  engine_set_layers(&system->engine, layer_k, layer_body, layer_bark);
  float gain = sound_enabled != 0 ? volume * 1.6f : 0.0f;
  int16_t* out = system->buffers[i];
  for (int n = 0; n < AUDIO_BUFFER_SAMPLES; ++n) {
    float s = engine_generate_sample(&system->engine, ENGINE_SOUND_DT);
    out[n] = audio_system_output_stage(s * gain);
  }
}

AudioSystem* audio_system_create(void) {
  void* memory = std::calloc(1, sizeof(AudioSystem));
  if (memory == nullptr) {
    return nullptr;
  }
  // Value-initialisation keeps the zero fill for every plain field and
  // constructs the thread handle, the mutex and the atomics in place.
  AudioSystem* system = new (memory) AudioSystem();
  vehicle_sound_state_init(&system->snapshot);
  engine_init(&system->engine);
  return system;
}

int audio_system_start(AudioSystem* system) {
  if (system == nullptr) {
    return 0;
  }
  if (audio_device_open(&system->wave_out) != AUDIO_DEVICE_OK) {
    return 0;
  }
  for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
    audio_system_fill_buffer(system, i);
    audio_device_header_set_buffer(&system->headers[i], system->buffers[i], BUFFER_BYTES);
    audio_device_prepare(system->wave_out, &system->headers[i]);
    audio_device_write(system->wave_out, &system->headers[i]);
  }
  system->running.exchange(1);
  try {
    system->thread = std::thread(audio_thread_proc, system);
  } catch (...) {
    // Queued without worker: the device plays the four buffers once; stop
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

void audio_system_stop(AudioSystem* system) {
  if (system == nullptr) {
    return;
  }
  system->running.exchange(0);
  if (system->thread.joinable()) {
    // Waits as long as it takes: the worker's last pass is bounded (four
    // refills and a short pause), and the device and the record must not go
    // away while it can still reach them.
    system->thread.join();
  }
  if (system->wave_out == nullptr) {
    return;
  }
  audio_device_reset(system->wave_out);
  for (int i = 0; i < AUDIO_BUFFER_COUNT; ++i) {
    if ((audio_device_header_flags(&system->headers[i]) & AUDIO_DEVICE_PREPARED) != 0) {
      audio_device_unprepare(system->wave_out, &system->headers[i]);
    }
  }
  audio_device_close(system->wave_out);
  system->wave_out = nullptr;
}

void audio_system_destroy(AudioSystem* system) {
  if (system == nullptr) {
    return;
  }
  audio_system_stop(system);
  system->~AudioSystem();
  std::free(system);
}
