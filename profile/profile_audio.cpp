// SPDX-License-Identifier: MIT
// Reading any recording to 12000 Hz mono, resampling, and writing 16-bit WAV.
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "profile_analysis.h"
#include "wav_writer.h"

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Lets SndfilePtr close the file on every return path of profile_read_audio. unique_ptr doesn't
// call the deleter for a null handle, so a failed open never reaches sf_close.
struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

}  // namespace

double profile_duration(const std::vector<float>& x) { return static_cast<double>(x.size()) / PROFILE_RATE; }

std::vector<float> profile_resample(const std::vector<float>& in, double from_rate, double to_rate) {
  if (from_rate == to_rate || in.empty()) return in;
  // Rounds to the nearest whole sample: 66150 samples at 44100 Hz become 18000 at 12000 Hz.
  const size_t out_len = static_cast<size_t>(std::llround(static_cast<double>(in.size()) * to_rate / from_rate));
  std::vector<float> out(out_len);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
  const soxr_error_t err =
      soxr_oneshot(from_rate, to_rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io,
                   &quality, nullptr);
  // An empty result is the only sign of failure here; profile_read_audio turns it into an error
  // message.
  if (err != nullptr) return {};
  // soxr may deliver fewer samples than were allotted, and the unused zeros would otherwise pass
  // for silence at the end.
  out.resize(done);
  return out;
}

std::vector<float> profile_mix_to_mono(const std::vector<float>& frames, int channels) {
  // `channels` must be above zero. The integer division drops an incomplete last frame: 7 values
  // in 2 channels give 3 frames.
  const size_t count = frames.size() / static_cast<size_t>(channels);
  std::vector<float> mono(count);
  for (size_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) sum += frames[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    mono[i] = static_cast<float>(sum / channels);
  }
  return mono;
}

int profile_read_audio(const char* path, std::vector<float>* out, std::string* error) {
  out->clear();
  SF_INFO info{};
  SndfilePtr file(sf_open(path, SFM_READ, &info));
  if (!file) {
    // No handle exists after a failed open, so the reason is asked for with a null one.
    set_error(error, std::string(path) + ": " + sf_strerror(nullptr));
    return 0;
  }
  // Guards the buffer size below and the later divisions by channel count and sample rate.
  if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
    set_error(error, std::string(path) + ": no samples");
    return 0;
  }
  // Reads as float at full scale 1.0, whatever the stored format.
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file.get(), frames.data(), info.frames);
  if (got <= 0) {
    set_error(error, std::string(path) + ": cannot read samples");
    return 0;
  }
  // The header can promise more frames than could be decoded; only those read are kept.
  frames.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  *out = profile_resample(profile_mix_to_mono(frames, info.channels), info.samplerate, PROFILE_RATE);
  if (out->empty()) {
    set_error(error, std::string(path) + ": resampling failed");
    return 0;
  }
  return 1;
}

int profile_write_wav16(const char* path, const std::vector<float>& x, std::string* error) {
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    // Clipping comes before scaling because 1.5 would become about 49150, beyond the int16_t
    // range.
    const float c = x[i] > 1.0f ? 1.0f : (x[i] < -1.0f ? -1.0f : x[i]);
    // Scaling by 32767 both ways keeps the range symmetric: -1.0 gives -32767, and 0.5 gives
    // 16383.5, rounded to 16384.
    pcm[i] = static_cast<int16_t>(std::lround(c * 32767.0f));
  }
  if (!wav_write_mono16(path, pcm.data(), static_cast<int32_t>(pcm.size()), PROFILE_RATE)) {
    set_error(error, std::string(path) + ": cannot be written");
    return 0;
  }
  return 1;
}
