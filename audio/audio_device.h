// SPDX-License-Identifier: MIT
// audio_device: the output device contract the audio system plays through.
//
// ABOUT
//   A small wave-output contract: open the default output for 12000 Hz mono
//   signed 16-bit PCM, prepare a buffer header, write (queue) it, poll its done
//   flag from another thread, unprepare it, reset and close. Queued buffers
//   play back to back in the order they were written; when the device has
//   finished with one it sets AUDIO_DEVICE_DONE in the header's flags, which
//   the caller reads through the backend's header_flags.
//
//   A backend is a table of these calls (AudioDeviceBackend). The audio
//   system is handed one when it is created and knows no other; the table
//   for the platform is audio_device_default(). The contract is the Windows
//   waveOut interface reduced to what the audio system relies on, so each
//   call maps onto exactly one waveOut call:
//
//     open       waveOutOpen(WAVE_MAPPER, 12000 Hz mono 16-bit, CALLBACK_NULL)
//     prepare    waveOutPrepareHeader
//     write      waveOutWrite
//     unprepare  waveOutUnprepareHeader
//     reset      waveOutReset
//     close      waveOutClose
//
//   The backends, each in a file of its own:
//     audio_device_alsa.cpp     ALSA's "default" PCM (Linux builds with ALSA)
//     audio_device_waveout.cpp  waveOut itself (Windows builds)
//     audio_device_null.cpp     plays nothing, at the pace a real device
//                               would (every build)
//   and the tests add a scripted fake. The handle and the header are this
//   contract's own types everywhere; no platform header is needed to use it.
//
// USAGE
//   const AudioDeviceBackend* out = audio_device_default();
//   AudioDevice* dev = nullptr;
//   if (out->open(&dev) != AUDIO_DEVICE_OK) { /* no sound */ }
//   AudioBufferHeader h = {};
//   audio_device_header_set_buffer(&h, samples, 512 * sizeof(int16_t));
//   out->prepare(dev, &h);
//   out->write(dev, &h);
//   ... later, on any thread: if (out->header_flags(&h) & AUDIO_DEVICE_DONE) ...
//   out->unprepare(dev, &h);
//   out->reset(dev);
//   out->close(dev);
//
// RULES (what every backend guarantees; tests/audio/audio_contract_test.cpp
// holds each backend the machine can run to them)
//   - Every call returns AUDIO_DEVICE_OK (0) on success and a non-zero code
//     on failure; the codes below name the failures the contract tells
//     apart, and a backend may return others (waveOut's own). A failed call
//     changes nothing: not the header, not the queue, not the handle.
//   - A null device or header is refused with AUDIO_DEVICE_ERROR_INVALID_HANDLE.
//   - prepare refuses a header without samples (AUDIO_DEVICE_ERROR_GENERAL)
//     and a queued one (AUDIO_DEVICE_ERROR_STILL_PLAYING); a header already
//     prepared and not queued stays as it is and prepare succeeds.
//   - write refuses a header that is not prepared
//     (AUDIO_DEVICE_ERROR_UNPREPARED) or is queued and not yet done
//     (AUDIO_DEVICE_ERROR_STILL_PLAYING).
//   - unprepare refuses a queued header (AUDIO_DEVICE_ERROR_STILL_PLAYING); a
//     header never prepared is left as it is and unprepare succeeds.
//   - A header's sample memory and the header itself belong to the device from
//     write until the done flag is seen set; the caller must not touch either
//     in between. The device reads the samples in place.
//   - The done flag of a written header is set exactly once, after the device
//     has taken the last of its samples, in queue order. Once a header is
//     done the device never touches it or its samples again.
//   - A device that stops working keeps setting done flags at the pace the
//     buffers would have played, so a caller polling them is neither stuck
//     nor spun; the sound is then silence. (The ALSA backend does this with a
//     clock of its own while it reopens the default output in the
//     background, and plays again from the next buffer written once it is
//     back; on Windows it is what waveOut does.) The ALSA backend prints one
//     line on standard error when the output is lost and one when it is
//     back, nothing else.
//   - No call waits on the sound server: each returns within a bounded time
//     (open within about half a second, close within about a third of a
//     second) even when the server is frozen.
//   - reset stops playback at once and returns with every queued header
//     marked done. The device stays open and can be written to again.
//   - Calls on one device come from one thread at a time; only header_flags
//     may be called from any thread at any time.
//   - close releases the device and everything it owns, including any thread
//     it runs, whatever it returns: the handle is dead afterwards. Headers
//     still queued are abandoned (the device never touches them again; they
//     may or may not be marked done); reset first to have them back done.
#pragma once

#include <cstdint>

struct AudioDevice;  // each backend's private record

// One buffer as the caller hands it to the device. The caller sets the buffer
// fields (audio_device_header_set_buffer) and zeroes the rest; after that only
// the device writes `flags` (through atomic operations; read it with the
// backend's header_flags) and `device_record`.
struct AudioBufferHeader {
  int16_t* data;          // start of the samples
  uint32_t length_bytes;  // bytes of samples; a whole number of 16-bit frames
  uint32_t flags;         // AUDIO_DEVICE_DONE | AUDIO_DEVICE_PREPARED, and the
                          // backend's own bits
  void* device_record;    // the device's own record of the header from prepare
                          // to unprepare (the waveOut backend keeps its WAVEHDR
                          // there); null otherwise
};

constexpr uint32_t AUDIO_DEVICE_DONE = 1;      // same values as waveOut's
constexpr uint32_t AUDIO_DEVICE_PREPARED = 2;  // WHDR_DONE and WHDR_PREPARED

inline void audio_device_header_set_buffer(AudioBufferHeader* header, int16_t* samples,
                                           uint32_t bytes) {
  header->data = samples;
  header->length_bytes = bytes;
}

// Result codes, numbered like their waveOut counterparts (MMSYSERR_NOERROR,
// MMSYSERR_ERROR, MMSYSERR_BADDEVICEID, MMSYSERR_INVALHANDLE, MMSYSERR_NOMEM,
// WAVERR_STILLPLAYING, WAVERR_UNPREPARED), so that the waveOut backend passes
// waveOut's results on as they are.
constexpr int AUDIO_DEVICE_OK = 0;
constexpr int AUDIO_DEVICE_ERROR_GENERAL = 1;         // a header without samples, or any other failure
constexpr int AUDIO_DEVICE_ERROR_BAD_DEVICE = 2;      // open: no default output to be had
constexpr int AUDIO_DEVICE_ERROR_INVALID_HANDLE = 5;  // a null device or header
constexpr int AUDIO_DEVICE_ERROR_NO_MEMORY = 7;       // open, prepare, write: out of memory or slots
constexpr int AUDIO_DEVICE_ERROR_STILL_PLAYING = 33;  // the header is queued
constexpr int AUDIO_DEVICE_ERROR_UNPREPARED = 34;     // write: the header is not prepared

struct AudioDeviceBackend {
  const char* name;  // "alsa", "waveout", "null", ...

  // Opens the default output for 12000 Hz, one channel, signed 16-bit. On
  // success stores the handle in *device; on failure returns non-zero and
  // leaves *device unchanged. Prints nothing.
  int (*open)(AudioDevice** device);

  // Makes a header ready to queue and sets AUDIO_DEVICE_PREPARED. The
  // header's buffer fields must be set and, the first time, its flags zero.
  int (*prepare)(AudioDevice* device, AudioBufferHeader* header);

  // Appends a prepared header to the end of the play queue and clears its
  // done flag.
  int (*write)(AudioDevice* device, AudioBufferHeader* header);

  // Releases a header's preparation and clears AUDIO_DEVICE_PREPARED.
  int (*unprepare)(AudioDevice* device, AudioBufferHeader* header);

  // Stops playback at once, drops whatever has not been played and returns
  // with every queued header marked done.
  int (*reset)(AudioDevice* device);

  // Closes the device; the handle is dead afterwards, whatever the result.
  int (*close)(AudioDevice* device);

  // The header's flags as they are now (AUDIO_DEVICE_DONE and
  // AUDIO_DEVICE_PREPARED; other bits are the backend's). Any thread may
  // call it while the header is queued; a done flag seen set here orders
  // everything the device did with the buffer before the caller's next
  // access to it.
  uint32_t (*header_flags)(AudioBufferHeader* header);
};

// The backend for the platform: ALSA on Linux, waveOut on Windows.
const AudioDeviceBackend* audio_device_default(void);

// A device that plays nothing: every open succeeds, and each buffer written
// is done when it would have finished playing at 12000 Hz, so a caller runs
// at the pace of a real device. For a machine with no output, and for tests.
extern const AudioDeviceBackend AUDIO_DEVICE_NULL;
