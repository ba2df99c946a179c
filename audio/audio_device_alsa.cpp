// audio_device_alsa: the device contract of audio_device.h on ALSA's
// "default" PCM (on a desktop this reaches PipeWire or PulseAudio).
//
// How it works
//   The device keeps the caller's headers in a FIFO, in write order, and runs
//   one feeder thread that alone talks to ALSA once the PCM is open. The
//   feeder copies queued samples into ALSA's ring buffer as space allows
//   (non-blocking writes, never more than is free) and marks a header done
//   when ALSA's play position has passed its last sample, the same moment a
//   waveOut driver would: done means played, so the four 512-sample buffers
//   of the audio system are the whole queue and ALSA adds no latency of its
//   own beyond them. The ring is 2048 frames (four periods of 512), exactly
//   the four buffers; start threshold and avail_min are one period.
//
//   The feeder sleeps on a condition variable: until the next header's last
//   sample is due to have played (computed from ALSA's fill level at 12000
//   frames per second), until enough room frees up for the next write, or
//   until the caller writes, resets or closes. It never spins: every wait is
//   at least MIN_WAIT.
//
//   Underrun: when ALSA reports one (-EPIPE, or the XRUN state), everything
//   written to it has been played; those headers are marked done, the PCM is
//   prepared again and writing goes on with the first sample not yet written,
//   so no buffer is lost, repeated or padded with silence. A suspend is
//   recovered with snd_pcm_recover. Any other error means the device is gone
//   for good (for example the sound server went away): ALSA is not touched
//   again, and from then on the feeder marks each queued header done at the
//   time it would have finished playing, so the caller goes on at its normal
//   pace and hears silence. Nothing is retried or printed.
//
//   Reset asks the feeder to drop what ALSA holds and mark every queued header
//   done, and waits for it; close stops the feeder, then closes the PCM.
#include "audio_device.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned RATE = 12000;
constexpr snd_pcm_uframes_t PERIOD_FRAMES = 512;
constexpr snd_pcm_uframes_t RING_FRAMES = 2048;
constexpr int QUEUE_CAPACITY = 16;
constexpr auto MIN_WAIT = std::chrono::milliseconds(2);
// Marks a header written and not yet done, as WHDR_INQUEUE does.
constexpr uint32_t IN_QUEUE = 0x10;
// The feeder runs little code; its stack is set explicitly so that it does
// not depend on the process's default thread attributes.
constexpr size_t FEEDER_STACK_BYTES = 1u << 20;

// Result codes, numbered like their waveOut counterparts.
constexpr int ERROR_GENERAL = 1;
constexpr int ERROR_NO_MEMORY = 7;
constexpr int ERROR_BAD_DEVICE = 2;
constexpr int ERROR_STILL_PLAYING = 33;
constexpr int ERROR_UNPREPARED = 34;

struct QueueEntry {
  AudioBufferHeader* header;
  snd_pcm_uframes_t frames;   // frames in the buffer
  snd_pcm_uframes_t written;  // frames of it handed to ALSA so far
  uint64_t end;               // stream position after its last frame, once all written
};

}  // namespace

struct AudioDevice {
  snd_pcm_t* pcm;
  snd_pcm_uframes_t ring_frames;
  pthread_t feeder;

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  std::condition_variable reset_finished;
  QueueEntry queue[QUEUE_CAPACITY];
  int head;
  int count;
  uint64_t write_generation;  // bumped by every write so the feeder sees new work
  bool quit;
  bool reset_requested;
  bool failed;                // ALSA is gone; headers are paced by the clock
  Clock::time_point virtual_clock;  // when the head header starts "playing" once failed
  uint64_t written_total;     // frames handed to ALSA since the last prepare
};

namespace {

std::atomic_ref<uint32_t> flags_of(AudioBufferHeader* header) {
  return std::atomic_ref<uint32_t>(header->flags);
}

QueueEntry& entry_at(AudioDevice* device, int k) {
  return device->queue[(device->head + k) % QUEUE_CAPACITY];
}

// Marks the head header done and drops it from the queue. Mutex held. After
// the store the header belongs to the caller again and is not touched.
void complete_head(AudioDevice* device) {
  AudioBufferHeader* header = entry_at(device, 0).header;
  device->head = (device->head + 1) % QUEUE_CAPACITY;
  device->count -= 1;
  uint32_t flags = flags_of(header).load(std::memory_order_relaxed);
  flags_of(header).store((flags & ~IN_QUEUE) | AUDIO_DEVICE_DONE, std::memory_order_release);
}

// Headers whose every frame ALSA has played. Mutex held.
void complete_played(AudioDevice* device, uint64_t played) {
  while (device->count > 0) {
    QueueEntry& e = entry_at(device, 0);
    if (e.written < e.frames || e.end > played) {
      return;
    }
    complete_head(device);
  }
}

Clock::duration frames_to_duration(uint64_t frames) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(
      (frames * 1000000 + RATE - 1) / RATE));
}

// ALSA has played everything written to it: finish those headers and make
// the PCM ready for the next write. Returns false when the PCM is unusable.
bool recover_underrun(AudioDevice* device, std::unique_lock<std::mutex>& lock) {
  complete_played(device, device->written_total);
  device->written_total = 0;
  lock.unlock();
  int err = snd_pcm_prepare(device->pcm);
  lock.lock();
  return err >= 0;
}

// Handles a negative ALSA result. Returns false when the device is gone.
bool recover(AudioDevice* device, std::unique_lock<std::mutex>& lock, long err) {
  if (err == -EAGAIN) {
    return true;
  }
  if (err == -EPIPE) {
    return recover_underrun(device, lock);
  }
  if (err == -ESTRPIPE) {
    // Suspended with the machine. A resume keeps what ALSA holds; where the
    // PCM had to be prepared instead, what it held is gone and counts as played.
    lock.unlock();
    int r = snd_pcm_recover(device->pcm, static_cast<int>(err), 1);
    bool emptied = snd_pcm_state(device->pcm) == SND_PCM_STATE_PREPARED;
    lock.lock();
    if (emptied) {
      complete_played(device, device->written_total);
      device->written_total = 0;
    }
    return r >= 0;
  }
  return false;
}

void enter_failed(AudioDevice* device) {
  device->failed = true;
  device->virtual_clock = Clock::now();
}

// One step of the failed device: the head header is done when its frames
// would have played after the previous one. Mutex held; returns the wait.
Clock::time_point pace_failed(AudioDevice* device) {
  Clock::time_point now = Clock::now();
  while (device->count > 0) {
    QueueEntry& e = entry_at(device, 0);
    if (device->virtual_clock < now - std::chrono::milliseconds(100)) {
      // Idle for a while: the next buffer starts now, not in the past.
      device->virtual_clock = now;
    }
    Clock::time_point due = device->virtual_clock + frames_to_duration(e.frames - e.written);
    if (due > now) {
      return due;
    }
    device->virtual_clock = due;
    complete_head(device);
  }
  return Clock::time_point::max();
}

// The feeder's work while ALSA is healthy: sync the play position, finish
// played headers, write what fits. Returns when the feeder should sleep next.
Clock::time_point feed(AudioDevice* device, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    lock.unlock();
    snd_pcm_sframes_t avail = snd_pcm_state(device->pcm) == SND_PCM_STATE_XRUN
                                  ? -EPIPE
                                  : snd_pcm_avail(device->pcm);
    lock.lock();
    if (device->quit || device->reset_requested) {
      return Clock::now();
    }
    if (avail < 0) {
      if (!recover(device, lock, avail)) {
        enter_failed(device);
        return Clock::now();
      }
      continue;
    }
    snd_pcm_uframes_t space = std::min(static_cast<snd_pcm_uframes_t>(avail), device->ring_frames);
    uint64_t fill = device->ring_frames - space;
    uint64_t played = device->written_total - std::min<uint64_t>(fill, device->written_total);
    complete_played(device, played);

    // The first header not yet wholly in ALSA.
    int k = 0;
    while (k < device->count && entry_at(device, k).written == entry_at(device, k).frames) {
      ++k;
    }
    if (k < device->count && space > 0) {
      QueueEntry& e = entry_at(device, k);
      snd_pcm_uframes_t chunk = std::min(space, e.frames - e.written);
      const int16_t* from = e.header->data + e.written;
      lock.unlock();
      snd_pcm_sframes_t n = snd_pcm_writei(device->pcm, from, chunk);
      lock.lock();
      if (n < 0) {
        if (!recover(device, lock, n)) {
          enter_failed(device);
          return Clock::now();
        }
        continue;
      }
      // `e` is still the same entry: only this thread removes entries.
      e.written += static_cast<snd_pcm_uframes_t>(n);
      device->written_total += static_cast<uint64_t>(n);
      if (e.written == e.frames) {
        e.end = device->written_total;
      }
      if (n > 0) {
        continue;
      }
    }

    // Less than a start threshold written and nothing more to come: start
    // by hand so a short queue still plays out.
    if (k >= device->count && device->written_total > 0) {
      lock.unlock();
      if (snd_pcm_state(device->pcm) == SND_PCM_STATE_PREPARED) {
        snd_pcm_start(device->pcm);
      }
      lock.lock();
    }

    Clock::time_point now = Clock::now();
    if (k < device->count) {
      // Waiting for room: until a period (or the rest of this buffer) is free.
      QueueEntry& e = entry_at(device, k);
      uint64_t want = std::min<uint64_t>(PERIOD_FRAMES, e.frames - e.written);
      uint64_t short_by = want > space ? want - space : 1;
      return now + std::max<Clock::duration>(frames_to_duration(short_by), MIN_WAIT);
    }
    if (device->count > 0) {
      // Everything is in ALSA: until the oldest header has played out.
      uint64_t left = entry_at(device, 0).end - std::min(entry_at(device, 0).end, played);
      return now + std::max<Clock::duration>(frames_to_duration(left), MIN_WAIT);
    }
    return Clock::time_point::max();
  }
}

void do_reset(AudioDevice* device, std::unique_lock<std::mutex>& lock) {
  if (!device->failed) {
    lock.unlock();
    int err = snd_pcm_drop(device->pcm);
    if (err >= 0) {
      err = snd_pcm_prepare(device->pcm);
    }
    lock.lock();
    if (err < 0) {
      enter_failed(device);
    }
  }
  while (device->count > 0) {
    complete_head(device);
  }
  device->written_total = 0;
  device->virtual_clock = Clock::now();
  device->reset_requested = false;
  device->reset_finished.notify_all();
}

void* feeder_proc(void* argument) {
  AudioDevice* device = static_cast<AudioDevice*>(argument);
  std::unique_lock<std::mutex> lock(device->mutex);
  while (!device->quit) {
    if (device->reset_requested) {
      do_reset(device, lock);
      continue;
    }
    Clock::time_point until = device->failed ? pace_failed(device) : feed(device, lock);
    if (device->quit || device->reset_requested) {
      continue;
    }
    uint64_t seen = device->write_generation;
    auto woken = [device, seen] {
      return device->quit || device->reset_requested || device->write_generation != seen;
    };
    if (until == Clock::time_point::max()) {
      device->wake.wait(lock, woken);
    } else {
      device->wake.wait_until(lock, until, woken);
    }
  }
  return nullptr;
}

// alsa-lib prints its errors (a missing "default", a refused server) on
// standard error unless told otherwise; the system shows no message.
void silent_error(const char*, int, const char*, int, const char*, ...) {}

bool configure(snd_pcm_t* pcm, snd_pcm_uframes_t* ring_frames) {
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  snd_pcm_uframes_t period = PERIOD_FRAMES;
  snd_pcm_uframes_t ring = RING_FRAMES;
  int dir = 0;
  // Period and ring set explicitly: letting alsa-lib derive them from a
  // latency gave 510/2040 frames, below the start threshold a writer of
  // whole 512-frame buffers needs.
  if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
      snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw, 1) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw, RATE, 0) < 0 ||
      snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, &dir) < 0 ||
      snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &ring) < 0 ||
      snd_pcm_hw_params(pcm, hw) < 0) {
    return false;
  }
  snd_pcm_sw_params_t* sw;
  snd_pcm_sw_params_alloca(&sw);
  if (snd_pcm_sw_params_current(pcm, sw) < 0 ||
      snd_pcm_sw_params_set_start_threshold(pcm, sw, std::min(PERIOD_FRAMES, ring)) < 0 ||
      snd_pcm_sw_params_set_avail_min(pcm, sw, std::min(PERIOD_FRAMES, ring)) < 0 ||
      snd_pcm_sw_params(pcm, sw) < 0 || snd_pcm_prepare(pcm) < 0) {
    return false;
  }
  *ring_frames = ring;
  return true;
}

}  // namespace

uint32_t audio_device_header_flags(AudioBufferHeader* header) {
  return flags_of(header).load(std::memory_order_acquire);
}

int audio_device_open(AudioDeviceHandle* out) {
  snd_lib_error_set_handler(silent_error);
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    return ERROR_BAD_DEVICE;
  }
  snd_pcm_uframes_t ring = 0;
  if (!configure(pcm, &ring)) {
    snd_pcm_close(pcm);
    return ERROR_BAD_DEVICE;
  }
  AudioDevice* device = new (std::nothrow) AudioDevice();
  if (device == nullptr) {
    snd_pcm_close(pcm);
    return ERROR_NO_MEMORY;
  }
  device->pcm = pcm;
  device->ring_frames = ring;
  device->virtual_clock = Clock::now();
  pthread_attr_t attr;
  int started = pthread_attr_init(&attr);
  if (started == 0) {
    pthread_attr_setstacksize(&attr, FEEDER_STACK_BYTES);
    started = pthread_create(&device->feeder, &attr, feeder_proc, device);
    pthread_attr_destroy(&attr);
    if (started == 0) {
      pthread_setname_np(device->feeder, "audio-feeder");
    }
  }
  if (started != 0) {
    delete device;
    snd_pcm_close(pcm);
    return ERROR_NO_MEMORY;
  }
  *out = device;
  return AUDIO_DEVICE_OK;
}

int audio_device_prepare(AudioDeviceHandle device, AudioBufferHeader* header) {
  if (device == nullptr || header == nullptr || header->data == nullptr ||
      header->length_bytes < sizeof(int16_t)) {
    return ERROR_GENERAL;
  }
  std::lock_guard<std::mutex> guard(device->mutex);
  uint32_t flags = flags_of(header).load(std::memory_order_relaxed);
  if ((flags & IN_QUEUE) != 0) {
    return ERROR_STILL_PLAYING;
  }
  flags_of(header).store(flags | AUDIO_DEVICE_PREPARED, std::memory_order_relaxed);
  return AUDIO_DEVICE_OK;
}

int audio_device_write(AudioDeviceHandle device, AudioBufferHeader* header) {
  if (device == nullptr || header == nullptr) {
    return ERROR_GENERAL;
  }
  std::lock_guard<std::mutex> guard(device->mutex);
  uint32_t flags = flags_of(header).load(std::memory_order_relaxed);
  if ((flags & AUDIO_DEVICE_PREPARED) == 0) {
    return ERROR_UNPREPARED;
  }
  if ((flags & IN_QUEUE) != 0) {
    return ERROR_STILL_PLAYING;
  }
  if (device->count == QUEUE_CAPACITY) {
    return ERROR_NO_MEMORY;
  }
  flags_of(header).store((flags & ~AUDIO_DEVICE_DONE) | IN_QUEUE, std::memory_order_relaxed);
  QueueEntry& e = device->queue[(device->head + device->count) % QUEUE_CAPACITY];
  e = QueueEntry{header, header->length_bytes / sizeof(int16_t), 0, 0};
  device->count += 1;
  device->write_generation += 1;
  device->wake.notify_one();
  return AUDIO_DEVICE_OK;
}

int audio_device_unprepare(AudioDeviceHandle device, AudioBufferHeader* header) {
  if (device == nullptr || header == nullptr) {
    return ERROR_GENERAL;
  }
  std::lock_guard<std::mutex> guard(device->mutex);
  uint32_t flags = flags_of(header).load(std::memory_order_relaxed);
  if ((flags & IN_QUEUE) != 0) {
    return ERROR_STILL_PLAYING;
  }
  flags_of(header).store(flags & ~AUDIO_DEVICE_PREPARED, std::memory_order_relaxed);
  return AUDIO_DEVICE_OK;
}

int audio_device_reset(AudioDeviceHandle device) {
  if (device == nullptr) {
    return ERROR_GENERAL;
  }
  std::unique_lock<std::mutex> lock(device->mutex);
  device->reset_requested = true;
  device->wake.notify_one();
  device->reset_finished.wait(lock, [device] { return !device->reset_requested; });
  return AUDIO_DEVICE_OK;
}

int audio_device_close(AudioDeviceHandle device) {
  if (device == nullptr) {
    return ERROR_GENERAL;
  }
  {
    std::lock_guard<std::mutex> guard(device->mutex);
    device->quit = true;
    device->wake.notify_one();
  }
  pthread_join(device->feeder, nullptr);
  snd_pcm_close(device->pcm);
  delete device;
  return AUDIO_DEVICE_OK;
}
