// audio_device_waveout: the device contract on Windows, which is waveOut itself.
//
// How it works
//   Each contract function is one waveOut call on the default output
//   (WAVE_MAPPER), opened with CALLBACK_NULL: nothing calls back into the
//   program. The system plays the queued buffers on a thread of its own and
//   sets WHDR_DONE in a header's dwFlags when it has finished with the buffer;
//   the audio worker polls that bit through audio_device_header_flags.
//   waveOutReset marks every queued header done before it returns, and
//   waveOutUnprepareHeader refuses a header still queued, as the contract
//   asks. The waveOut result codes (MMSYSERR_*, WAVERR_*) are the contract's
//   failure codes: MMSYSERR_NOERROR is 0.
//
//   The header's flags are written by the system's playback thread while the
//   worker reads them, so they are read with an atomic acquire load; the done
//   bit seen set then orders the system's last use of the buffer before the
//   worker's refill.
#include "audio_device.h"

#include <atomic>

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

}  // namespace

uint32_t audio_device_header_flags(AudioBufferHeader* header) {
  return std::atomic_ref<DWORD>(header->dwFlags).load(std::memory_order_acquire);
}

int audio_device_open(AudioDeviceHandle* device) {
  WAVEFORMATEX format = output_format();
  HWAVEOUT opened = nullptr;
  MMRESULT result = waveOutOpen(&opened, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL);
  if (result != MMSYSERR_NOERROR) {
    return static_cast<int>(result);
  }
  *device = opened;
  return AUDIO_DEVICE_OK;
}

int audio_device_prepare(AudioDeviceHandle device, AudioBufferHeader* header) {
  return static_cast<int>(waveOutPrepareHeader(device, header, sizeof(WAVEHDR)));
}

int audio_device_write(AudioDeviceHandle device, AudioBufferHeader* header) {
  return static_cast<int>(waveOutWrite(device, header, sizeof(WAVEHDR)));
}

int audio_device_unprepare(AudioDeviceHandle device, AudioBufferHeader* header) {
  return static_cast<int>(waveOutUnprepareHeader(device, header, sizeof(WAVEHDR)));
}

int audio_device_reset(AudioDeviceHandle device) {
  return static_cast<int>(waveOutReset(device));
}

int audio_device_close(AudioDeviceHandle device) {
  return static_cast<int>(waveOutClose(device));
}
