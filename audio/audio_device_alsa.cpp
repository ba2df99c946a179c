// SPDX-License-Identifier: MIT
// audio_device_alsa: the device contract of audio_device.h on ALSA's
// "default" PCM (on a desktop this reaches PipeWire or PulseAudio), and the
// platform's default backend on Linux.
//
// How it works
//   The device keeps the caller's headers in a FIFO, in write order. Two kinds
//   of thread serve it, and the caller's own calls never touch ALSA, so none
//   of them can be held up by a sound server that is gone, frozen or slow:
//
//   - A session thread owns one opened PCM and alone calls ALSA on it. It
//     copies queued samples into a staging block of its own (under the
//     device mutex, so a header's samples are only ever read under it), writes
//     the block without the mutex (non-blocking writes, never more than is
//     free), and marks a header done when ALSA's play position has passed its
//     last sample, the same moment a waveOut driver would: done means played,
//     so the four 512-sample buffers of the audio system are the whole queue.
//     The ring is 2048 frames (four periods of 512), exactly the four buffers;
//     start threshold and avail_min are one period. It sleeps on the device's
//     condition variable until the head header is due to have played, until
//     room frees up, or until it is woken; every wait is at least MIN_WAIT.
//     A header written while the session sleeps wakes it only when ALSA
//     would run below WRITE_AHEAD before the session looks again by itself;
//     otherwise it is written in the next round, the one that finishes the
//     head, so a steady stream costs the session one round per buffer.
//
//   - The control thread never calls ALSA. While a session plays it watches
//     the session's heartbeat (the play position moving, or nothing left to
//     play); while there is no usable session it marks each queued header
//     done at the time it would have finished playing, so the caller goes on
//     at its normal pace and hears silence, and it starts a new session
//     (opening "default" again) with back-off: the first try 250 ms after the
//     loss, then every 500 ms, never two sessions at once.
//
//   Underrun: when ALSA reports one (-EPIPE, or the XRUN state), everything
//   written to it has been played; those headers are marked done, the PCM is
//   prepared again and writing goes on with the first sample not yet written,
//   so no buffer is lost, repeated or padded with silence. A suspend is
//   resumed (or the PCM prepared again). The output is lost when ALSA says so
//   in a way that cannot be mended (-ENODEV, -EBADFD, an -EPIPE that comes
//   back with nothing played in between, a suspend that does not resume, any
//   other error) or when the session shows no progress for STALL_LIMIT (a
//   server that does not answer, or a session stuck inside an ALSA call). The
//   session is then abandoned: it closes its PCM when it can and ends by
//   itself; nothing waits for it. One line on standard error says that the
//   output was lost and one that it is back; the retries are silent.
//
//   A new session starts from an empty queue: when it has opened the PCM, the
//   headers that were being paced by the clock (never heard) are all marked
//   done at once, so the output plays from the next buffer the caller writes.
//
//   Reset marks every queued header done on the caller's thread and asks the
//   session to drop what ALSA holds before it writes again. Close stops the
//   control thread (which never blocks), abandons the session and waits for
//   it at most CLOSE_WAIT; a session stuck in ALSA finishes on its own later.
//
//   alsa-lib reports failures on standard error through its error handler.
//   The calls expected to fail (opening while the server is gone, closing a
//   lost PCM) run with a silent handler installed for the calling thread
//   only, so the library's messages elsewhere in the process are untouched.
#include "audio_device.h"
#include "audio_device_queue.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* PCM_NAME = "default";
constexpr unsigned RATE = 12000;
constexpr snd_pcm_uframes_t PERIOD_FRAMES = 512;
constexpr snd_pcm_uframes_t RING_FRAMES = 2048;
constexpr int QUEUE_CAPACITY = 16;
constexpr auto MIN_WAIT = milliseconds(2);
// What ALSA holds ahead of its play position, at least, before a written
// header must reach it at once: one and a half periods (64 ms). In a steady
// stream the session's rounds keep two to three periods there.
constexpr snd_pcm_uframes_t WRITE_AHEAD = PERIOD_FRAMES * 3 / 2;
// A playing session whose position has not moved for this long, with sound
// waiting, is taken as lost. The queue is 171 ms; a healthy server moves it
// every period (43 ms).
constexpr auto STALL_LIMIT = milliseconds(500);
// open waits this long for the first open; a server that has not
// answered by then is treated like a lost one, so the caller goes on.
constexpr auto FIRST_OPEN_WAIT = milliseconds(500);
// A reopen that has not finished after this long is abandoned.
constexpr auto OPEN_LIMIT = milliseconds(500);
constexpr auto FIRST_RETRY = milliseconds(250);
constexpr auto RETRY_INTERVAL = milliseconds(500);
// How long close waits for a session to close its PCM.
constexpr auto CLOSE_WAIT = milliseconds(300);
// How long a suspended stream is given to resume before it is prepared again.
constexpr auto RESUME_LIMIT = milliseconds(300);
// Underruns in a row with nothing played between them before the stream is
// taken as lost.
constexpr int UNDERRUNS_IN_A_ROW_LIMIT = 4;
// The device's threads run little code; their stack is set explicitly so that
// they do not depend on the process's default thread attributes.
constexpr size_t THREAD_STACK_BYTES = 1u << 20;

struct QueueEntry {
  AudioBufferHeader* header;
  snd_pcm_uframes_t frames;   // frames in the buffer
  snd_pcm_uframes_t written;  // frames of it handed to ALSA so far
  uint64_t end;               // stream position after its last frame, once all written
};

struct Session;

// What the device's threads share. The handle and every thread that may
// outlive it hold a reference, so the record lives until the last one lets go.
// Counted by hand rather than with std::shared_ptr so that opening allocates
// only through the non-throwing forms of new.
struct Shared {
  std::mutex mutex;  // guards everything below
  int references = 1;  // the handle's
  std::condition_variable wake;  // every change below is announced on it
  QueueEntry queue[QUEUE_CAPACITY];
  int head = 0;
  int count = 0;
  uint64_t epoch = 0;   // bumped by every reset, so a session drops stale results
  bool quit = false;
  Session* current = nullptr;  // the session in use, or null; never an abandoned one
  bool healthy = false;        // the current session has its PCM open and plays
  int live_sessions = 0;       // session threads not yet ended, abandoned ones too
  Clock::time_point virtual_clock;  // pacing of the head header while not healthy
  Clock::time_point next_try;       // when the next session may start
  Clock::time_point heartbeat;      // last sign of progress of the current session
  Clock::time_point try_started;    // when the current session began opening
  // While the current session sleeps: when it looks again by itself (max
  // for never), and when ALSA holds less than WRITE_AHEAD from then on.
  Clock::time_point session_wakes_at = Clock::time_point::max();
  Clock::time_point alsa_low_at = Clock::time_point::min();
  // The first open's outcome, for open.
  bool first_done = false;
  int first_error = 0;
  // A session's failure, for the control thread to act on.
  bool failure_pending = false;
  bool failure_after_open = false;  // it had played (a loss), or only tried to open
  int failure_error = 0;
  std::string failure_text;
  bool loss_announced = false;  // a "lost" line printed and no "back" line since
};

struct Session {
  Shared* shared;  // a reference of its own
  snd_pcm_t* pcm = nullptr;
  snd_pcm_uframes_t ring_frames = 0;
  // Guarded by shared->mutex:
  bool abandoned = false;
  bool playing = false;        // the PCM is open and configured
  bool drop_requested = false;
  uint64_t written_total = 0;  // frames handed to ALSA since the last prepare
  uint64_t played_seen = 0;    // of those, the frames last seen played
  int underruns_in_a_row = 0;
  // Touched only by the session's own thread.
  int16_t staging[RING_FRAMES];
};

struct AlsaDevice {
  Shared* shared;  // the handle's reference
  pthread_t control;
};

// The contract's opaque handle is this record.
AlsaDevice* alsa_record(AudioDevice* handle) { return reinterpret_cast<AlsaDevice*>(handle); }
AudioDevice* alsa_handle(AlsaDevice* device) { return reinterpret_cast<AudioDevice*>(device); }

// ---- alsa-lib's messages, silenced on one thread around expected failures

void silent_error(const char*, int, const char*, int, const char*, va_list) {}

// alsa-lib 1.2.8's header declares snd_lib_error_set_local after its closing
// extern "C", which gives it C++ linkage it does not have; bind the C symbol
// under another name.
extern "C" snd_local_error_handler_t set_local_error_handler(snd_local_error_handler_t handler)
    __asm__("snd_lib_error_set_local");

class QuietAlsa {
 public:
  QuietAlsa() : saved_(set_local_error_handler(silent_error)) {}
  ~QuietAlsa() { set_local_error_handler(saved_); }
  QuietAlsa(const QuietAlsa&) = delete;
  QuietAlsa& operator=(const QuietAlsa&) = delete;

 private:
  snd_local_error_handler_t saved_;
};

// ---- the queue (mutex held)

QueueEntry& entry_at(Shared* s, int k) { return s->queue[(s->head + k) % QUEUE_CAPACITY]; }

// Marks the head header done and drops it from the queue. After the store the
// header belongs to the caller again and is not touched.
void complete_head(Shared* s) {
  AudioBufferHeader* header = entry_at(s, 0).header;
  s->head = (s->head + 1) % QUEUE_CAPACITY;
  s->count -= 1;
  audio_device_queue_done(header);
}

void complete_all(Shared* s) {
  while (s->count > 0) complete_head(s);
}

// Headers whose every frame the session's PCM has played.
void complete_played(Shared* s, uint64_t played) {
  while (s->count > 0) {
    QueueEntry& e = entry_at(s, 0);
    if (e.written < e.frames || e.end > played) return;
    complete_head(s);
  }
}

Clock::duration frames_to_duration(uint64_t frames) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::microseconds((frames * 1000000 + RATE - 1) / RATE));
}

// One step of pacing without a usable PCM: the head header is done when its
// frames would have played after the previous one. Returns the next due time.
Clock::time_point pace_by_clock(Shared* s, Clock::time_point now) {
  while (s->count > 0) {
    QueueEntry& e = entry_at(s, 0);
    if (s->virtual_clock < now - milliseconds(100)) {
      // Idle for a while: the next buffer starts now, not in the past.
      s->virtual_clock = now;
    }
    Clock::time_point due = s->virtual_clock + frames_to_duration(e.frames);
    if (due > now) return due;
    s->virtual_clock = due;
    complete_head(s);
  }
  return Clock::time_point::max();
}

// ---- threads

void take_reference(Shared* s) { s->references += 1; }  // mutex held, or not yet shared

void drop_reference(Shared* s) {
  bool last;
  {
    std::lock_guard<std::mutex> guard(s->mutex);
    last = --s->references == 0;
  }
  if (last) delete s;
}

bool start_thread(pthread_t* thread, void* (*proc)(void*), void* argument, const char* name) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES);
  int started = pthread_create(thread, &attr, proc, argument);
  pthread_attr_destroy(&attr);
  if (started != 0) return false;
  pthread_setname_np(*thread, name);
  return true;
}

// ---- the session thread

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
  *ring_frames = std::min(ring, RING_FRAMES);
  return true;
}

// The session gives up its PCM: it is no longer the device's, and the control
// thread is told why. Mutex held.
void session_fail(Session* self, long err) {
  Shared* s = self->shared;
  if (self->abandoned) return;
  self->abandoned = true;
  if (s->current == self) {
    s->current = nullptr;
    s->healthy = false;
    s->failure_pending = true;
    s->failure_after_open = self->playing;
    s->failure_error = static_cast<int>(err);
    s->failure_text = snd_strerror(static_cast<int>(err));
  }
  s->wake.notify_all();
}

// The ALSA call `call` without the mutex. Returns false when the session was
// abandoned or the queue reset meanwhile, so its result no longer applies.
template <typename Call>
bool unlocked(Session* self, std::unique_lock<std::mutex>& lock, Call call) {
  uint64_t epoch = self->shared->epoch;
  lock.unlock();
  call();
  lock.lock();
  return !self->abandoned && self->shared->epoch == epoch;
}

// ALSA has played everything written to it: finish those headers and make
// the PCM ready for the next write.
void recover_underrun(Session* self, std::unique_lock<std::mutex>& lock) {
  Shared* s = self->shared;
  if (++self->underruns_in_a_row > UNDERRUNS_IN_A_ROW_LIMIT) {
    session_fail(self, -EPIPE);
    return;
  }
  complete_played(s, self->written_total);
  self->written_total = 0;
  self->played_seen = 0;
  int err = 0;
  unlocked(self, lock, [&] { err = snd_pcm_prepare(self->pcm); });
  if (err < 0) session_fail(self, err);
}

// Suspended with the machine. A resume keeps what ALSA holds; where the PCM
// has to be prepared instead, what it held is gone and counts as played.
void recover_suspend(Session* self, std::unique_lock<std::mutex>& lock) {
  Shared* s = self->shared;
  Clock::time_point give_up = Clock::now() + RESUME_LIMIT;
  int err = -EAGAIN;
  while (err == -EAGAIN && Clock::now() < give_up && !self->abandoned) {
    unlocked(self, lock, [&] { err = snd_pcm_resume(self->pcm); });
    if (err == -EAGAIN) s->wake.wait_for(lock, milliseconds(20));
  }
  if (self->abandoned) return;
  if (err < 0) {
    unlocked(self, lock, [&] { err = snd_pcm_prepare(self->pcm); });
    if (self->abandoned) return;
    if (err < 0) {
      session_fail(self, -ESTRPIPE);
      return;
    }
    complete_played(s, self->written_total);
    self->written_total = 0;
    self->played_seen = 0;
  }
}

void recover(Session* self, std::unique_lock<std::mutex>& lock, long err) {
  if (err == -EAGAIN) return;
  if (err == -EPIPE) {
    recover_underrun(self, lock);
  } else if (err == -ESTRPIPE) {
    recover_suspend(self, lock);
  } else {
    session_fail(self, err);
  }
}

// One round of playing: sync the play position, finish played headers, write
// what fits. Returns when the session should look again.
Clock::time_point play_round(Session* self, std::unique_lock<std::mutex>& lock) {
  Shared* s = self->shared;
  if (self->drop_requested) {
    self->drop_requested = false;
    int err = 0;
    lock.unlock();
    err = snd_pcm_drop(self->pcm);
    if (err >= 0) err = snd_pcm_prepare(self->pcm);
    lock.lock();
    self->written_total = 0;
    self->played_seen = 0;
    if (err < 0) session_fail(self, err);
    return Clock::now();
  }

  snd_pcm_sframes_t avail = 0;
  if (!unlocked(self, lock, [&] {
        avail = snd_pcm_state(self->pcm) == SND_PCM_STATE_XRUN ? -EPIPE : snd_pcm_avail(self->pcm);
      })) {
    return Clock::now();
  }
  if (avail < 0) {
    recover(self, lock, avail);
    return Clock::now();
  }
  snd_pcm_uframes_t space = std::min(static_cast<snd_pcm_uframes_t>(avail), self->ring_frames);
  uint64_t fill = self->ring_frames - space;
  uint64_t played = self->written_total - std::min<uint64_t>(fill, self->written_total);
  int before = s->count;
  complete_played(s, played);
  Clock::time_point now = Clock::now();
  // Progress: the play position moved (a buffer longer than the stall limit
  // finishes later than that), or nothing is left to play.
  if (s->count < before || played > self->played_seen || played == self->written_total) {
    s->heartbeat = now;
    if (s->count < before) self->underruns_in_a_row = 0;
  }
  self->played_seen = played;

  // The first header not yet wholly in ALSA.
  int k = 0;
  while (k < s->count && entry_at(s, k).written == entry_at(s, k).frames) ++k;
  if (k < s->count && space > 0) {
    QueueEntry& e = entry_at(s, k);
    snd_pcm_uframes_t chunk = std::min(space, e.frames - e.written);
    std::memcpy(self->staging, e.header->data + e.written, chunk * sizeof(int16_t));
    snd_pcm_sframes_t n = 0;
    if (!unlocked(self, lock, [&] { n = snd_pcm_writei(self->pcm, self->staging, chunk); })) {
      return Clock::now();
    }
    if (n < 0) {
      recover(self, lock, n);
      return Clock::now();
    }
    // `e` is still the same entry: entries leave the queue only from the head,
    // by this thread, or all at once by a reset, which the epoch rules out.
    e.written += static_cast<snd_pcm_uframes_t>(n);
    self->written_total += static_cast<uint64_t>(n);
    if (e.written == e.frames) e.end = self->written_total;
    space -= static_cast<snd_pcm_uframes_t>(n);
    // One header per write, as the caller queued them: writing several at
    // once changes how the sound server takes in the start of the stream.
    // A header cut short, or another one that fits, is written in the next
    // round. With nothing more to write the round goes straight on to its
    // wait: what ALSA now holds is known, and asking it again would cost
    // another pass through the sound server's client.
    if (e.written < e.frames) {
      if (n > 0) return Clock::now();
    } else if (++k < s->count && space > 0) {
      return Clock::now();
    }
  }

  // Less than a start threshold written and nothing more to come: start by
  // hand so a short queue still plays out.
  if (k >= s->count && self->written_total > played) {
    if (!unlocked(self, lock, [&] {
          if (snd_pcm_state(self->pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(self->pcm);
        })) {
      return Clock::now();
    }
  }

  const uint64_t ahead = self->written_total - played;
  s->alsa_low_at = now + (ahead > WRITE_AHEAD ? frames_to_duration(ahead - WRITE_AHEAD) : Clock::duration::zero());
  if (k < s->count) {
    // Waiting for room: until a period (or the rest of this buffer) is free.
    QueueEntry& e = entry_at(s, k);
    uint64_t want = std::min<uint64_t>(PERIOD_FRAMES, e.frames - e.written);
    uint64_t short_by = want > space ? want - space : 1;
    return now + std::max<Clock::duration>(frames_to_duration(short_by), MIN_WAIT);
  }
  if (s->count > 0) {
    // Everything is in ALSA: until the oldest header has played out.
    uint64_t left = entry_at(s, 0).end - std::min(entry_at(s, 0).end, played);
    return now + std::max<Clock::duration>(frames_to_duration(left), MIN_WAIT);
  }
  return Clock::time_point::max();
}

void* session_proc(void* argument) {
  Session* self = static_cast<Session*>(argument);
  Shared* s = self->shared;

  snd_pcm_t* pcm = nullptr;
  int err = 0;
  {
    QuietAlsa quiet;  // the open fails for as long as the server is gone
    err = snd_pcm_open(&pcm, PCM_NAME, SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err >= 0 && !configure(pcm, &self->ring_frames)) {
      err = -EINVAL;
      snd_pcm_close(pcm);
      pcm = nullptr;
    }
  }
  std::unique_lock<std::mutex> lock(s->mutex);
  if (err < 0) {
    session_fail(self, err);
  } else {
    self->pcm = pcm;
    self->playing = true;
    s->wake.notify_all();
  }

  while (!self->abandoned) {
    if (!s->healthy || s->current != self) {
      s->wake.wait(lock);
      continue;
    }
    Clock::time_point until = play_round(self, lock);
    if (self->abandoned || self->drop_requested) continue;
    if (until == Clock::time_point::max()) {
      s->session_wakes_at = until;
      s->wake.wait(lock);
    } else if (until > Clock::now()) {
      s->session_wakes_at = until;
      s->wake.wait_until(lock, until);
    }
    s->session_wakes_at = Clock::time_point::max();
  }

  lock.unlock();
  if (self->pcm != nullptr) {
    QuietAlsa quiet;  // a lost stream's close reports what is already known
    snd_pcm_close(self->pcm);
  }
  delete self;
  {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->live_sessions -= 1;
    s->wake.notify_all();
  }
  drop_reference(s);
  return nullptr;
}

// Starts a new session on "default". Mutex held.
bool start_session(Shared* s) {
  Session* session = new (std::nothrow) Session();
  if (session == nullptr) return false;
  session->shared = s;
  pthread_t thread;
  if (!start_thread(&thread, session_proc, session, "audio-session")) {
    delete session;
    return false;
  }
  take_reference(s);
  pthread_detach(thread);
  s->live_sessions += 1;
  s->current = session;
  s->healthy = false;
  s->try_started = Clock::now();
  return true;
}

// The current session is taken away from the device. Mutex held.
void abandon_current(Shared* s) {
  if (s->current != nullptr) {
    s->current->abandoned = true;
    s->current = nullptr;
  }
  s->healthy = false;
  s->wake.notify_all();
}

// ---- the control thread

// How long the current session's open may take: the first one is what
// open waits for, later ones run in the background.
Clock::duration open_limit(const Shared* s) { return s->first_done ? OPEN_LIMIT : FIRST_OPEN_WAIT; }

// Without a usable PCM from now on: the queue is paced by the clock from this
// moment, nothing of it counts as written to ALSA, and the next session may
// start `retry` from now. Mutex held.
void pace_without_pcm(Shared* s, Clock::time_point now, Clock::duration retry) {
  s->virtual_clock = now;
  s->next_try = now + retry;
  for (int k = 0; k < s->count; ++k) entry_at(s, k).written = 0;
}

void say_lost(const std::string& why) {
  std::fprintf(stderr, "audio output lost (ALSA \"%s\": %s); trying again in the background\n",
               PCM_NAME, why.c_str());
}

void say_back() { std::fprintf(stderr, "audio output back (ALSA \"%s\")\n", PCM_NAME); }

void* control_proc(void* argument) {
  Shared* s = static_cast<Shared*>(argument);  // the handle's reference; the handle outlives this thread
  std::unique_lock<std::mutex> lock(s->mutex);
  if (!start_session(s)) {
    s->first_done = true;
    s->first_error = -ENOMEM;
    s->wake.notify_all();
  }

  while (!s->quit) {
    Clock::time_point now = Clock::now();
    std::string announce_lost;
    bool announce_back = false;

    if (s->failure_pending) {
      // A session ended with an error: before the first open that is the
      // open's result; later it is a loss, announced once.
      s->failure_pending = false;
      if (!s->first_done) {
        s->first_done = true;
        s->first_error = s->failure_error;
        s->wake.notify_all();
      } else if (!s->loss_announced) {
        announce_lost = s->failure_text;
      }
      pace_without_pcm(s, now, s->failure_after_open ? FIRST_RETRY : RETRY_INTERVAL);
    }

    Session* c = s->current;
    if (c != nullptr && c->playing && !s->healthy) {
      // Opened: what was paced by the clock was never heard; the output
      // plays from the next buffer written.
      complete_all(s);
      s->healthy = true;
      s->heartbeat = now;
      if (!s->first_done) {
        s->first_done = true;
        s->first_error = 0;
      }
      if (s->loss_announced) announce_back = true;
      s->wake.notify_all();
    } else if (c != nullptr && !c->playing && now - s->try_started > open_limit(s)) {
      // An open that does not answer.
      abandon_current(s);
      if (!s->first_done) {
        s->first_done = true;  // open goes on with a lost device
        s->wake.notify_all();
      }
      if (!s->loss_announced) announce_lost = "no answer from the device";
      pace_without_pcm(s, now, RETRY_INTERVAL);
    } else if (s->healthy && s->count > 0 && now - s->heartbeat > STALL_LIMIT) {
      // A playing session that makes no progress: the server does not answer.
      abandon_current(s);
      if (!s->loss_announced) announce_lost = "no answer from the device";
      pace_without_pcm(s, now, FIRST_RETRY);
    }

    if (!announce_lost.empty() || announce_back) {
      s->loss_announced = !announce_lost.empty();
      lock.unlock();
      if (announce_back) {
        say_back();
      } else {
        say_lost(announce_lost);
      }
      lock.lock();
      continue;
    }

    Clock::time_point until = Clock::time_point::max();
    if (s->healthy) {
      if (s->count > 0) until = s->heartbeat + STALL_LIMIT + MIN_WAIT;
    } else if (s->first_done || s->current != nullptr) {
      until = pace_by_clock(s, now);
      if (s->current == nullptr && s->first_done && s->first_error == 0) {
        if (s->live_sessions == 0 && now >= s->next_try) {
          if (!start_session(s)) s->next_try = now + RETRY_INTERVAL;
          continue;
        }
        until = std::min(until, std::max(s->next_try, now + MIN_WAIT));
      } else if (s->current != nullptr) {
        until = std::min(until, s->try_started + open_limit(s) + MIN_WAIT);
      }
    }
    if (until == Clock::time_point::max()) {
      s->wake.wait(lock);
    } else {
      s->wake.wait_until(lock, until);
    }
  }
  abandon_current(s);
  return nullptr;
}

// Ends the control thread and abandons the session, waiting for the latter at
// most CLOSE_WAIT.
void shut_down(AlsaDevice* device) {
  Shared* s = device->shared;
  {
    std::lock_guard<std::mutex> guard(s->mutex);
    s->quit = true;
    s->wake.notify_all();
  }
  pthread_join(device->control, nullptr);
  std::unique_lock<std::mutex> lock(s->mutex);
  abandon_current(s);
  s->wake.wait_for(lock, CLOSE_WAIT, [s] { return s->live_sessions == 0; });
}

int alsa_open(AudioDevice** out) {
  if (out == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  AlsaDevice* device = new (std::nothrow) AlsaDevice();
  Shared* s = new (std::nothrow) Shared();
  if (device == nullptr || s == nullptr) {
    delete device;
    delete s;
    return AUDIO_DEVICE_ERROR_NO_MEMORY;
  }
  device->shared = s;
  s->virtual_clock = Clock::now();
  if (!start_thread(&device->control, control_proc, s, "audio-control")) {
    delete s;
    delete device;
    return AUDIO_DEVICE_ERROR_NO_MEMORY;
  }
  int first_error = 0;
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    // The control thread bounds this wait itself (FIRST_OPEN_WAIT); the
    // extra second is only a guard against a wait that would never end.
    s->wake.wait_for(lock, FIRST_OPEN_WAIT + std::chrono::seconds(1), [s] { return s->first_done; });
    first_error = s->first_done ? s->first_error : 0;
  }
  if (first_error != 0) {
    shut_down(device);
    drop_reference(device->shared);
    delete device;
    return first_error == -ENOMEM ? AUDIO_DEVICE_ERROR_NO_MEMORY : AUDIO_DEVICE_ERROR_BAD_DEVICE;
  }
  *out = alsa_handle(device);
  return AUDIO_DEVICE_OK;
}

int alsa_prepare(AudioDevice* handle, AudioBufferHeader* header) {
  AlsaDevice* device = alsa_record(handle);
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(device->shared->mutex);
  return audio_device_queue_prepare(header);
}

int alsa_write(AudioDevice* handle, AudioBufferHeader* header) {
  AlsaDevice* device = alsa_record(handle);
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  Shared* s = device->shared;
  std::lock_guard<std::mutex> guard(s->mutex);
  if (const int refused = audio_device_queue_writable(header); refused != AUDIO_DEVICE_OK) return refused;
  if (s->count == QUEUE_CAPACITY) return AUDIO_DEVICE_ERROR_NO_MEMORY;
  audio_device_queue_take(header);
  QueueEntry& e = entry_at(s, s->count);
  e = QueueEntry{header, header->length_bytes / sizeof(int16_t), 0, 0};
  // Sound waiting again after an empty queue: progress is due from now on.
  const bool was_empty = s->count == 0;
  if (was_empty) s->heartbeat = Clock::now();
  s->count += 1;
  // The threads are told unless a healthy session, asleep, will look again
  // while ALSA still holds enough: then that round writes the header.
  if (was_empty || !s->healthy || s->session_wakes_at > s->alsa_low_at) s->wake.notify_all();
  return AUDIO_DEVICE_OK;
}

int alsa_unprepare(AudioDevice* handle, AudioBufferHeader* header) {
  AlsaDevice* device = alsa_record(handle);
  if (device == nullptr || header == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(device->shared->mutex);
  return audio_device_queue_unprepare(header);
}

int alsa_reset(AudioDevice* handle) {
  AlsaDevice* device = alsa_record(handle);
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  Shared* s = device->shared;
  std::lock_guard<std::mutex> guard(s->mutex);
  complete_all(s);
  s->epoch += 1;
  if (s->current != nullptr && s->healthy) s->current->drop_requested = true;
  s->virtual_clock = Clock::now();
  s->wake.notify_all();
  return AUDIO_DEVICE_OK;
}

int alsa_close(AudioDevice* handle) {
  AlsaDevice* device = alsa_record(handle);
  if (device == nullptr) return AUDIO_DEVICE_ERROR_INVALID_HANDLE;
  shut_down(device);
  drop_reference(device->shared);
  delete device;
  return AUDIO_DEVICE_OK;
}

const AudioDeviceBackend ALSA_BACKEND = {
    "alsa",     alsa_open,  alsa_prepare, alsa_write, alsa_unprepare,
    alsa_reset, alsa_close, audio_device_queue_header_flags,
};

}  // namespace

const AudioDeviceBackend* audio_device_default(void) { return &ALSA_BACKEND; }
