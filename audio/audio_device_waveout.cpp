// SPDX-License-Identifier: MIT
// audio_device_waveout: the device contract on Windows, which is waveOut
// itself, and the platform's default backend there.
//
// How it works
//   Each contract call is one waveOut call on the default output
//   (WAVE_MAPPER), opened with CALLBACK_NULL: nothing calls back into the
//   program. The system plays the queued buffers on a thread of its own and
//   sets WHDR_DONE in a header's dwFlags when it has finished with the buffer;
//   the audio thread polls that bit through header_flags. waveOutReset marks
//   every queued header done before it returns, and waveOutUnprepareHeader
//   refuses a header still queued, as the contract asks. The waveOut result
//   codes (MMSYSERR_*, WAVERR_*) are the contract's failure codes, passed on
//   as they are. What waveOut leaves to the caller is checked here first, so
//   that every backend answers alike: a null handle or header, a header
//   without samples, a prepare of a header already prepared (waveOut would
//   take a second slot for it).
//
//   Close always releases: a waveOutClose refused because headers are still
//   queued (WAVERR_STILLPLAYING) is followed by a reset, the unprepare of
//   every prepared slot and a second waveOutClose; whatever that returns,
//   the record is freed, since the caller treats the handle as dead.
//
//   The device record holds the HWAVEOUT and a fixed set of WAVEHDR slots.
//   Prepare gives a header a free slot (its device_record points there, and
//   the slot points at the header's samples), unprepare gives it back, so a
//   refill on the audio thread allocates nothing. waveOut writes the done bit
//   into the slot's dwFlags on the system's playback thread while the audio
//   thread reads it, so the flags are read with an atomic acquire load; the
//   done bit seen set then orders the system's last use of the buffer before
//   the refill.
#include "audio_device.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <new>

static_assert(AUDIO_DEVICE_DONE == WHDR_DONE && AUDIO_DEVICE_PREPARED == WHDR_PREPARED,
              "the contract's flags are waveOut's");
static_assert(AUDIO_DEVICE_ERROR_GENERAL == MMSYSERR_ERROR && AUDIO_DEVICE_ERROR_BAD_DEVICE == MMSYSERR_BADDEVICEID &&
                  AUDIO_DEVICE_ERROR_INVALID_HANDLE == MMSYSERR_INVALHANDLE &&
                  AUDIO_DEVICE_ERROR_NO_MEMORY == MMSYSERR_NOMEM &&
                  AUDIO_DEVICE_ERROR_STILL_PLAYING == WAVERR_STILLPLAYING &&
                  AUDIO_DEVICE_ERROR_UNPREPARED == WAVERR_UNPREPARED,
              "the contract's result codes are waveOut's");

namespace {

// More than the audio system's four buffers ever prepared at once.
constexpr int HEADER_SLOTS = 16;

struct WaveOutDevice {
  HWAVEOUT wave_out;
  WAVEHDR slots[HEADER_SLOTS];
  bool slot_used[HEADER_SLOTS];
};

// The contract's opaque handle is this record.
WaveOutDevice* waveout_record(AudioDevice* handle) { return reinterpret_cast<WaveOutDevice*>(handle); }
AudioDevice* waveout_handle(WaveOutDevice* device) { return reinterpret_cast<AudioDevice*>(device); }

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

DWORD slot_flags(WAVEHDR* slot) { return std::atomic_ref<DWORD>(slot->dwFlags).load(std::memory_order_acquire); }

uint32_t waveout_header_flags(AudioBufferHeader* header) {
  WAVEHDR* slot = slot_of(header);
  if (slot == nullptr) {
    return std::atomic_ref<uint32_t>(header->flags).load(std::memory_order_acquire);
  }
  return static_cast<uint32_t>(slot_flags(slot)) & (AUDIO_DEVICE_DONE | AUDIO_DEVICE_PREPARED);
}

int waveout_open(AudioDevice** device) {
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  WAVEFORMATEX format = output_format();
  HWAVEOUT opened = nullptr;
  MMRESULT result = waveOutOpen(&opened, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  WaveOutDevice* created = new (std::nothrow) WaveOutDevice();
  if (created == nullptr) {
    waveOutClose(opened);
    return MMSYSERR_NOMEM;
  }
  created->wave_out = opened;
  *device = waveout_handle(created);
  return AUDIO_DEVICE_OK;
}

int waveout_prepare(AudioDevice* handle, AudioBufferHeader* header) {
  WaveOutDevice* device = waveout_record(handle);
  if (device == nullptr || header == nullptr) return MMSYSERR_INVALHANDLE;
  if (WAVEHDR* slot = slot_of(header); slot != nullptr) {
    return (slot_flags(slot) & WHDR_INQUEUE) != 0 ? WAVERR_STILLPLAYING : MMSYSERR_NOERROR;
  }
  if (header->data == nullptr || header->length_bytes < sizeof(int16_t)) return MMSYSERR_ERROR;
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

int waveout_write(AudioDevice* handle, AudioBufferHeader* header) {
  WaveOutDevice* device = waveout_record(handle);
  if (device == nullptr || header == nullptr) return MMSYSERR_INVALHANDLE;
  WAVEHDR* slot = slot_of(header);
  if (slot == nullptr) {
    return WAVERR_UNPREPARED;
  }
  return static_cast<int>(waveOutWrite(device->wave_out, slot, sizeof(WAVEHDR)));
}

// Gives slot back after waveOut has released it.
void free_slot(WaveOutDevice* device, WAVEHDR* slot) { device->slot_used[slot - device->slots] = false; }

int waveout_unprepare(AudioDevice* handle, AudioBufferHeader* header) {
  WaveOutDevice* device = waveout_record(handle);
  if (device == nullptr || header == nullptr) return MMSYSERR_INVALHANDLE;
  WAVEHDR* slot = slot_of(header);
  if (slot == nullptr) {
    return MMSYSERR_NOERROR;
  }
  MMRESULT result = waveOutUnprepareHeader(device->wave_out, slot, sizeof(WAVEHDR));
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  free_slot(device, slot);
  header->device_record = nullptr;
  return AUDIO_DEVICE_OK;
}

int waveout_reset(AudioDevice* handle) {
  WaveOutDevice* device = waveout_record(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  return static_cast<int>(waveOutReset(device->wave_out));
}

int waveout_close(AudioDevice* handle) {
  WaveOutDevice* device = waveout_record(handle);
  if (device == nullptr) return MMSYSERR_INVALHANDLE;
  MMRESULT result = waveOutClose(device->wave_out);
  if (result == WAVERR_STILLPLAYING) {
    // Headers abandoned in the queue: waveOut keeps the device open for them.
    // After a reset none is queued, and the slots it still counts as
    // prepared are released; the headers' own records point into this
    // device and die with it.
    waveOutReset(device->wave_out);
    for (int k = 0; k < HEADER_SLOTS; ++k) {
      if (device->slot_used[k]) waveOutUnprepareHeader(device->wave_out, &device->slots[k], sizeof(WAVEHDR));
    }
    result = waveOutClose(device->wave_out);
  }
  delete device;
  return static_cast<int>(result);
}

const AudioDeviceBackend WAVEOUT_BACKEND = {
    "waveout",     waveout_open,  waveout_prepare, waveout_write, waveout_unprepare,
    waveout_reset, waveout_close, waveout_header_flags,
};

}  // namespace

const AudioDeviceBackend* audio_device_default(void) { return &WAVEOUT_BACKEND; }
