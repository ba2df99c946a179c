// SPDX-License-Identifier: MIT
// audio_device_fake: a device backend (audio_device.h) without a sound card,
// for tests of the audio system, with faults a test scripts.
//
// ABOUT
//   The fake "plays" its queue on a thread of its own: the head header is
//   done one period after the previous one (a period of its own choosing, so
//   tests need not run at 12000 Hz, or the time the buffer plays), and every finished buffer is recorded
//   with its samples, the header it came from and whether it was heard. Each
//   fault is a line of the script, set before or during a run:
//
//     fake_device_fail_open     the next open fails
//     fake_device_fail_writes   the next n writes fail and change nothing
//     fake_device_late_once     the next completion comes n ms late
//     fake_device_lose          the output is lost now and back after n ms;
//                               meanwhile buffers are still finished at the
//                               period's pace, unheard (as the ALSA layer
//                               does), or, with writes_fail, every write fails
//
//   One fake device exists at a time (the audio system opens it inside
//   audio_system_start); a second open while it is open fails. The script is
//   process-wide.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "audio_device.h"

// The fake's table: audio_system_create_on(&AUDIO_DEVICE_FAKE).
extern const AudioDeviceBackend AUDIO_DEVICE_FAKE;

struct FakeBuffer {
  const AudioBufferHeader* header;  // which header it was queued with
  std::vector<int16_t> samples;
  bool heard;  // false for a buffer finished while the output was lost
  std::chrono::steady_clock::time_point when;  // when it was finished
};

// A fresh script: opens succeed, no faults, the given period per buffer. The
// record of finished buffers and the counters are cleared.
void fake_device_reset(std::chrono::milliseconds period);
// The same, with each buffer taking as long as it would play at 12000 Hz.
void fake_device_reset_paced();

void fake_device_fail_open();
void fake_device_fail_writes(int count);
void fake_device_late_once(std::chrono::milliseconds late);
void fake_device_lose(std::chrono::milliseconds back_after, bool writes_fail);

// Every buffer finished so far, in the order finished.
std::vector<FakeBuffer> fake_device_finished();
// Their samples, one after the other.
std::vector<int16_t> fake_device_samples();

struct FakeDeviceCounts {
  int opens, closes, writes, refused_writes, resets;
  int queued;  // headers queued now
};
FakeDeviceCounts fake_device_counts();

// Waits until at least `count` buffers are finished, at most `limit`.
// Returns whether they were.
bool fake_device_wait_finished(size_t count, std::chrono::milliseconds limit);
