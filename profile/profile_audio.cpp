// SPDX-License-Identifier: MIT
// Resampling, mixing to mono, and writing 16-bit WAV.
#include <soxr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "profile_analysis.h"
#include "wav_writer.h"

double profile_duration(const std::vector<float>& x) { return static_cast<double>(x.size()) / PROFILE_RATE; }

std::vector<float> profile_resample(const std::vector<float>& in, double from_rate, double to_rate) {
  if (from_rate == to_rate || in.empty()) return in;
  // The duration is kept and the length rounded to the nearest sample: 44100 samples at 44100 Hz
  // become 12000 at 12000 Hz.
  const size_t out_len = static_cast<size_t>(std::llround(static_cast<double>(in.size()) * to_rate / from_rate));
  std::vector<float> out(out_len);
  size_t done = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
  const soxr_error_t err =
      soxr_oneshot(from_rate, to_rate, 1, in.data(), in.size(), nullptr, out.data(), out.size(), &done, &io,
                   &quality, nullptr);
  // A failed conversion returns an empty vector; a caller can tell it from an empty input only by
  // looking at `in`.
  if (err != nullptr) return {};
  // `done` is what the resampler really wrote; cutting to it keeps unwritten zeros off the end.
  out.resize(done);
  return out;
}

std::vector<float> profile_mix_to_mono(const std::vector<float>& frames, int channels) {
  // The division drops an incomplete last frame, so the loop below stays inside `frames`; channels
  // must be at least 1.
  const size_t count = frames.size() / static_cast<size_t>(channels);
  std::vector<float> mono(count);
  for (size_t i = 0; i < count; ++i) {
    double sum = 0.0;
    for (int c = 0; c < channels; ++c) sum += frames[i * static_cast<size_t>(channels) + static_cast<size_t>(c)];
    mono[i] = static_cast<float>(sum / channels);
  }
  return mono;
}

int16_t profile_pcm16(float x) {
  // Clipping before scaling keeps the product within the 16-bit range. The scale is symmetric:
  // -1.0 gives -32767, and -32768 is not used for it.
  const float c = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
  return static_cast<int16_t>(std::lround(c * 32767.0f));
}

int profile_write_wav16(const char* path, const std::vector<float>& x, std::string* error) {
  std::vector<int16_t> pcm(x.size());
  for (size_t i = 0; i < x.size(); ++i) pcm[i] = profile_pcm16(x[i]);
  if (!wav_write_mono16(path, pcm.data(), static_cast<int32_t>(pcm.size()), PROFILE_RATE)) {
    if (error != nullptr) *error = std::string(path) + ": cannot be written";
    return 0;
  }
  return 1;
}
