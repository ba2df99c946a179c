// SPDX-License-Identifier: MIT
// audio_device: the output device contract the audio system plays through.
//
// ABOUT
//   A small wave-output contract: open the default output for 12000 Hz mono
//   signed 16-bit PCM, prepare a buffer header, write (queue) it, poll its done
//   flag from another thread, unprepare it, reset and close. Queued buffers
//   play back to back in the order they were written; when the device has
//   finished with one it sets AUDIO_DEVICE_DONE in the header's flags, which
//   the caller reads through audio_device_header_flags.
//
//   The contract is the Windows waveOut interface reduced to what the audio
//   system relies on, so each function maps onto exactly one waveOut call:
//
//     audio_device_open       waveOutOpen(WAVE_MAPPER, 12000 Hz mono 16-bit, CALLBACK_NULL)
//     audio_device_prepare    waveOutPrepareHeader
//     audio_device_write      waveOutWrite
//     audio_device_unprepare  waveOutUnprepareHeader
//     audio_device_reset      waveOutReset
//     audio_device_close      waveOutClose
//
//   The handle and the header are this contract's own types on every
//   platform; no platform header is needed to use it. Exactly one
//   implementation is compiled: audio_device_alsa.cpp (ALSA's "default" PCM)
//   or audio_device_waveout.cpp (which keeps the HWAVEOUT and a WAVEHDR per
//   header in its own records).
//
// USAGE
//   AudioDeviceHandle dev = nullptr;
//   if (audio_device_open(&dev) != AUDIO_DEVICE_OK) { /* no sound */ }
//   AudioBufferHeader h = {};
//   audio_device_header_set_buffer(&h, samples, 512 * sizeof(int16_t));
//   audio_device_prepare(dev, &h);
//   audio_device_write(dev, &h);
//   ... later, on any thread: if (audio_device_header_flags(&h) & AUDIO_DEVICE_DONE) ...
//   audio_device_unprepare(dev, &h);
//   audio_device_reset(dev);
//   audio_device_close(dev);
//
// RULES (what every implementation guarantees)
//   - Every function returns AUDIO_DEVICE_OK (0) on success and a non-zero
//     code on failure; a failed call changes nothing.
//   - A header's sample memory and the header itself belong to the device from
//     audio_device_write until the done flag is seen set; the caller must not
//     touch either in between. The device reads the samples in place.
//   - The done flag of a written header is set exactly once, after the device
//     has taken the last of its samples, in queue order. Once a header is
//     done the device never touches it or its samples again.
//   - A device that stops working keeps setting done flags at the pace the
//     buffers would have played, so a caller polling them is neither stuck
//     nor spun; the sound is then silence. (The ALSA layer does this with a
//     clock of its own while it reopens the default output in the
//     background, and plays again from the next buffer written once it is
//     back; on Windows it is what waveOut does.) The ALSA layer prints one
//     line on standard error when the output is lost and one when it is
//     back, nothing else.
//   - No call waits on the sound server: each returns within a bounded time
//     (audio_device_open within about half a second, audio_device_close
//     within about a third of a second) even when the server is frozen.
//   - audio_device_reset stops playback at once and returns with every queued
//     header marked done.
//   - Calls on one device come from one thread at a time; only
//     audio_device_header_flags may be called from any thread at any time.
//   - audio_device_close releases everything the device owns, including any
//     thread it runs; the handle is dead afterwards.
#pragma once

#include <cstdint>

struct AudioDevice;  // the implementation's private record
using AudioDeviceHandle = AudioDevice*;

// One buffer as the caller hands it to the device. The caller sets the buffer
// fields (audio_device_header_set_buffer) and zeroes the rest; after that only
// the device writes `flags` (through atomic operations; read it with
// audio_device_header_flags) and `device_record`.
struct AudioBufferHeader {
  int16_t* data;          // start of the samples
  uint32_t length_bytes;  // bytes of samples; a whole number of 16-bit frames
  uint32_t flags;         // AUDIO_DEVICE_DONE | AUDIO_DEVICE_PREPARED
  void* device_record;    // the device's own record of the header from prepare
                          // to unprepare (the waveOut layer keeps its WAVEHDR
                          // there); null otherwise
};

constexpr uint32_t AUDIO_DEVICE_DONE = 1;      // same values as waveOut's
constexpr uint32_t AUDIO_DEVICE_PREPARED = 2;  // WHDR_DONE and WHDR_PREPARED

inline void audio_device_header_set_buffer(AudioBufferHeader* header, int16_t* samples,
                                           uint32_t bytes) {
  header->data = samples;
  header->length_bytes = bytes;
}

constexpr int AUDIO_DEVICE_OK = 0;

// The header's flags as they are now. Any thread may call it while the header
// is queued; a done flag seen set here orders everything the device did with
// the buffer before the caller's next access to it.
uint32_t audio_device_header_flags(AudioBufferHeader* header);

// Opens the default output for 12000 Hz, one channel, signed 16-bit. On
// success stores the handle in *device; on failure returns non-zero and
// leaves *device unchanged. Prints nothing.
int audio_device_open(AudioDeviceHandle* device);

// Makes a header ready to queue and sets AUDIO_DEVICE_PREPARED. The header's
// buffer fields must be set and its flags zero.
int audio_device_prepare(AudioDeviceHandle device, AudioBufferHeader* header);

// Appends a prepared header to the end of the play queue and clears its done
// flag. Fails on a header that is not prepared or already queued.
int audio_device_write(AudioDeviceHandle device, AudioBufferHeader* header);

// Releases a header's preparation and clears AUDIO_DEVICE_PREPARED. Fails on
// a header still queued (not yet done).
int audio_device_unprepare(AudioDeviceHandle device, AudioBufferHeader* header);

// Stops playback at once, drops whatever has not been played and returns with
// every queued header marked done. The device stays open and can be written
// to again.
int audio_device_reset(AudioDeviceHandle device);

// Closes the device. Headers still queued are abandoned unmarked; reset first.
int audio_device_close(AudioDeviceHandle device);
