// SPDX-License-Identifier: MIT
// audio_device_waveout: the device contract on Windows, which is waveOut itself.
//
// How it works
//   Each contract function is one waveOut call on the default output
//   (WAVE_MAPPER), opened with CALLBACK_NULL: nothing calls back into the
//   program. The system plays the queued buffers on a thread of its own and
//   sets WHDR_DONE in a header's dwFlags when it has finished with the buffer;
//   the audio thread polls that bit through audio_device_header_flags.
//   waveOutReset marks every queued header done before it returns, and
//   waveOutUnprepareHeader refuses a header still queued, as the contract
//   asks. The waveOut result codes (MMSYSERR_*, WAVERR_*) are the contract's
//   failure codes: MMSYSERR_NOERROR is 0.
//
//   The device record holds the HWAVEOUT and a fixed set of WAVEHDR slots.
//   Prepare gives a header a free slot (its device_record points there, and
//   the slot points at the header's samples), unprepare gives it back, so a
//   refill on the audio thread allocates nothing. waveOut writes the done bit into
//   the slot's dwFlags on the system's playback thread while the audio thread reads
//   it, so the flags are read with an atomic acquire load; the done bit seen
//   set then orders the system's last use of the buffer before the audio thread's
//   refill.
#include "audio_device.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <new>

static_assert(AUDIO_DEVICE_DONE == WHDR_DONE && AUDIO_DEVICE_PREPARED == WHDR_PREPARED,
              "the contract's flags are waveOut's");

namespace {

// More than the audio system's four buffers ever prepared at once.
constexpr int HEADER_SLOTS = 16;

}  // namespace

struct AudioDevice {
  HWAVEOUT wave_out;
  WAVEHDR slots[HEADER_SLOTS];
  bool slot_used[HEADER_SLOTS];
};

namespace {

// 12000 Hz, one channel, signed 16-bit PCM: one block is one 2-byte sample.
WAVEFORMATEX output_format() {
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 1;
  format.nSamplesPerSec = 12000;
  format.nAvgBytesPerSec = 24000;
  format.nBlockAlign = 2;
  format.wBitsPerSample = 16;
  format.cbSize = 0;
  return format;
}

WAVEHDR* slot_of(AudioBufferHeader* header) { return static_cast<WAVEHDR*>(header->device_record); }

}  // namespace

uint32_t audio_device_header_flags(AudioBufferHeader* header) {
  WAVEHDR* slot = slot_of(header);
  if (slot == nullptr) {
    return std::atomic_ref<uint32_t>(header->flags).load(std::memory_order_acquire);
  }
  DWORD flags = std::atomic_ref<DWORD>(slot->dwFlags).load(std::memory_order_acquire);
  return static_cast<uint32_t>(flags) & (AUDIO_DEVICE_DONE | AUDIO_DEVICE_PREPARED);
}

int audio_device_open(AudioDeviceHandle* device) {
  WAVEFORMATEX format = output_format();
  HWAVEOUT opened = nullptr;
  MMRESULT result = waveOutOpen(&opened, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  AudioDevice* created = new (std::nothrow) AudioDevice();
  if (created == nullptr) {
    waveOutClose(opened);
    return MMSYSERR_NOMEM;
  }
  created->wave_out = opened;
  *device = created;
  return AUDIO_DEVICE_OK;
}

int audio_device_prepare(AudioDeviceHandle device, AudioBufferHeader* header) {
  int free_slot = 0;
  while (free_slot < HEADER_SLOTS && device->slot_used[free_slot]) ++free_slot;
  if (free_slot == HEADER_SLOTS) {
    return MMSYSERR_NOMEM;
  }
  WAVEHDR* slot = &device->slots[free_slot];
  *slot = WAVEHDR{};
  slot->lpData = reinterpret_cast<LPSTR>(header->data);
  slot->dwBufferLength = header->length_bytes;
  MMRESULT result = waveOutPrepareHeader(device->wave_out, slot, sizeof(WAVEHDR));
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  device->slot_used[free_slot] = true;
  header->device_record = slot;
  return AUDIO_DEVICE_OK;
}

int audio_device_write(AudioDeviceHandle device, AudioBufferHeader* header) {
  WAVEHDR* slot = slot_of(header);
  if (slot == nullptr) {
    return WAVERR_UNPREPARED;
  }
  return static_cast<int>(waveOutWrite(device->wave_out, slot, sizeof(WAVEHDR)));
}

int audio_device_unprepare(AudioDeviceHandle device, AudioBufferHeader* header) {
  WAVEHDR* slot = slot_of(header);
  if (slot == nullptr) {
    return WAVERR_UNPREPARED;
  }
  MMRESULT result = waveOutUnprepareHeader(device->wave_out, slot, sizeof(WAVEHDR));
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  device->slot_used[slot - device->slots] = false;
  header->device_record = nullptr;
  return AUDIO_DEVICE_OK;
}

int audio_device_reset(AudioDeviceHandle device) {
  return static_cast<int>(waveOutReset(device->wave_out));
}

int audio_device_close(AudioDeviceHandle device) {
  MMRESULT result = waveOutClose(device->wave_out);
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  delete device;
  return AUDIO_DEVICE_OK;
}
