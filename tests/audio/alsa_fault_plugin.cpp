// SPDX-License-Identifier: MIT
// alsa_fault_plugin: an ALSA output for tests, loaded by alsa-lib itself
// (pcm type "es_fault"), that plays at 12000 Hz by the clock, records every
// frame it takes, and on request fails the way a real device does: once
// suspended with the machine, a run of underruns, or a hard write error.
//
//   pcm_type.es_fault { lib "/path/to/libalsa_fault_plugin.so" }
//   pcm.!default {
//     type es_fault
//     capture "/dir/capture.raw"   every frame taken, appended (optional)
//     fault "suspend"              none | suspend | underruns | write_error
//     at 4096                      after this many frames of an open stream
//     count 4                      underruns: how many in a row
//     fired "/dir/fired"           made when the fault fires; while it exists
//                                  no fault fires, so a reopened output plays
//   }
//
// Suspend: the stream goes SUSPENDED as a write reaches `at`; a resume
// brings it back where it was. Underruns: from `at` on, `count` writes in a
// row each find the stream run dry (everything taken has played) and fail
// with -EPIPE, with nothing played in between. Write error: from `at` on,
// every write fails with -EIO.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned RATE = 12000;

enum class Fault { none, suspend, underruns, write_error };

struct FaultPcm {
  snd_pcm_ioplug_t io = {};
  std::FILE* capture = nullptr;
  Fault fault = Fault::none;
  long at = 0;
  long count = 0;
  std::string fired_path;
  bool armed = false;          // the fault may still fire in this stream
  bool failing = false;        // a write error fired: every write fails
  long underruns_left = 0;     // underruns still to come in the current run
  uint64_t taken = 0;          // frames taken since the stream was opened
  uint64_t since_prepare = 0;  // frames taken since the last prepare
  uint64_t played_base = 0;    // frames played before the clock's origin
  Clock::time_point origin;
  bool running = false;
};

FaultPcm* self(snd_pcm_ioplug_t* io) { return static_cast<FaultPcm*>(io->private_data); }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The fault fires once: a file marks it, so that a reopened output plays.
bool fire(FaultPcm* p) {
  if (!p->armed) return false;
  if (!p->fired_path.empty()) {
    if (exists(p->fired_path)) {
      p->armed = false;
      return false;
    }
    if (std::FILE* f = std::fopen(p->fired_path.c_str(), "w")) std::fclose(f);
  }
  p->armed = false;
  return true;
}

// Frames played since the last prepare: by the clock while running, never
// more than were taken.
uint64_t played(FaultPcm* p) {
  if (!p->running) return p->played_base;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - p->origin).count();
  const uint64_t by_clock = p->played_base + static_cast<uint64_t>(elapsed) * RATE / 1000000;
  return std::min(by_clock, p->since_prepare);
}

int fault_start(snd_pcm_ioplug_t* io) {
  FaultPcm* p = self(io);
  p->running = true;
  p->origin = Clock::now();
  return 0;
}

int fault_stop(snd_pcm_ioplug_t* io) {
  FaultPcm* p = self(io);
  p->played_base = played(p);
  p->running = false;
  return 0;
}

snd_pcm_sframes_t fault_pointer(snd_pcm_ioplug_t* io) {
  // With SND_PCM_IOPLUG_FLAG_BOUNDARY_WA the position counts up to the
  // boundary, so a whole ring played between two calls is not lost.
  return static_cast<snd_pcm_sframes_t>(played(self(io)));
}

snd_pcm_sframes_t fault_transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                                 snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
  FaultPcm* p = self(io);
  if (p->underruns_left > 0) {
    // Run dry: everything taken counts as played.
    p->underruns_left -= 1;
    p->played_base = p->since_prepare;
    p->running = false;
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_XRUN);
    return -EPIPE;
  }
  if (p->fault == Fault::write_error && p->taken >= static_cast<uint64_t>(p->at) && fire(p)) p->failing = true;
  if (p->failing) return -EIO;
  if (p->fault == Fault::suspend && p->taken >= static_cast<uint64_t>(p->at) && fire(p)) {
    p->played_base = played(p);
    p->running = false;
    snd_pcm_ioplug_set_state(io, SND_PCM_STATE_SUSPENDED);
    return -ESTRPIPE;
  }
  if (p->fault == Fault::underruns && p->taken >= static_cast<uint64_t>(p->at) && fire(p)) {
    p->underruns_left = p->count;
    return fault_transfer(io, areas, offset, size);
  }
  const auto* samples = static_cast<const int16_t*>(areas[0].addr) + areas[0].first / 16 + offset;
  if (p->capture != nullptr) {
    std::fwrite(samples, sizeof(int16_t), size, p->capture);
    std::fflush(p->capture);
  }
  p->taken += size;
  p->since_prepare += size;
  return static_cast<snd_pcm_sframes_t>(size);
}

int fault_prepare(snd_pcm_ioplug_t* io) {
  FaultPcm* p = self(io);
  p->since_prepare = 0;
  p->played_base = 0;
  p->running = false;
  return 0;
}

int fault_resume(snd_pcm_ioplug_t* io) {
  FaultPcm* p = self(io);
  p->running = true;
  p->origin = Clock::now();
  snd_pcm_ioplug_set_state(io, SND_PCM_STATE_RUNNING);
  return 0;
}

int fault_close(snd_pcm_ioplug_t* io) {
  FaultPcm* p = self(io);
  if (p->capture != nullptr) std::fclose(p->capture);
  delete p;
  return 0;
}

const snd_pcm_ioplug_callback_t CALLBACKS = [] {
  snd_pcm_ioplug_callback_t c = {};
  c.start = fault_start;
  c.stop = fault_stop;
  c.pointer = fault_pointer;
  c.transfer = fault_transfer;
  c.close = fault_close;
  c.prepare = fault_prepare;
  c.resume = fault_resume;
  return c;
}();

int set_constraints(snd_pcm_ioplug_t* io) {
  static const unsigned int access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
  static const unsigned int format[] = {SND_PCM_FORMAT_S16};
  int err;
  if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
      (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, format)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 1)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, RATE, RATE)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 64 * 1024)) < 0 ||
      (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 64)) < 0) {
    return err;
  }
  return 0;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(es_fault) {
  (void)root;
  if (stream != SND_PCM_STREAM_PLAYBACK) return -EINVAL;
  FaultPcm* p = new (std::nothrow) FaultPcm();
  if (p == nullptr) return -ENOMEM;
  const char* capture = nullptr;
  snd_config_iterator_t i, next;
  snd_config_for_each(i, next, conf) {
    snd_config_t* n = snd_config_iterator_entry(i);
    const char* id;
    if (snd_config_get_id(n, &id) < 0) continue;
    const char* text = nullptr;
    long number = 0;
    if (std::strcmp(id, "comment") == 0 || std::strcmp(id, "type") == 0 || std::strcmp(id, "hint") == 0) continue;
    if (std::strcmp(id, "capture") == 0 && snd_config_get_string(n, &capture) >= 0) continue;
    if (std::strcmp(id, "fired") == 0 && snd_config_get_string(n, &text) >= 0) {
      p->fired_path = text;
      continue;
    }
    if (std::strcmp(id, "fault") == 0 && snd_config_get_string(n, &text) >= 0) {
      const std::string f = text;
      p->fault = f == "suspend"       ? Fault::suspend
                 : f == "underruns"   ? Fault::underruns
                 : f == "write_error" ? Fault::write_error
                                      : Fault::none;
      continue;
    }
    if (std::strcmp(id, "at") == 0 && snd_config_get_integer(n, &number) >= 0) {
      p->at = number;
      continue;
    }
    if (std::strcmp(id, "count") == 0 && snd_config_get_integer(n, &number) >= 0) {
      p->count = number;
      continue;
    }
    SNDERR("es_fault: unknown field %s", id);
    delete p;
    return -EINVAL;
  }
  p->armed = p->fault != Fault::none;
  if (capture != nullptr) {
    p->capture = std::fopen(capture, "ab");
    if (p->capture == nullptr) {
      delete p;
      return -errno;
    }
  }
  p->io.version = SND_PCM_IOPLUG_VERSION;
  p->io.name = "es_fault";
  p->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
  p->io.poll_fd = -1;
  p->io.callback = &CALLBACKS;
  p->io.private_data = p;
  int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
  if (err < 0) {
    if (p->capture != nullptr) std::fclose(p->capture);
    delete p;
    return err;
  }
  if ((err = set_constraints(&p->io)) < 0) {
    snd_pcm_ioplug_delete(&p->io);
    return err;
  }
  *pcmp = p->io.pcm;
  return 0;
}

SND_PCM_PLUGIN_SYMBOL(es_fault)

}  // extern "C"
