// SPDX-License-Identifier: MIT
// The one reader of recordings: decoded in chunks, checked as it comes, mixed
// to mono and resampled to PROFILE_RATE. The rules are in profile_read.h.
#include "profile_read.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "profile_analysis.h"
#include "profile_decode.h"

// Turns one recording into mono samples at PROFILE_RATE in a single pass. profile_read_audio takes
// the first decoder in this null-ended table that opens the path and pulls interleaved chunks from
// it. Each chunk is checked and measured (peak, NearFullScale) before it is mixed and fed to
// Resampler, so the level rules see each channel's own samples, not their average. Minimum length,
// silence and clipping are judged after the last chunk. Draining and taking the resampler's output
// comes last, so *out stays empty on every refusal.
const ProfileDecoder* const profile_decoders[] = {&profile_decoder_ffmpeg, &profile_decoder_sndfile, nullptr};

namespace {

constexpr long CHUNK_FRAMES = 4096;

// Samples near full scale, counted by their exact value, so that the share
// within 1/16384 of the peak can be told once the peak is known without
// keeping the samples: every float in [0.5, 1) has its own bucket (they are
// evenly spaced there), values of 1 and above share one.
class NearFullScale {
 public:
  // The clipping rule starts at a peak of 0.99 and looks 1/16384 below it, so this is the lowest
  // value count_from is asked for. Lowering that 0.99 alone would make the subtraction in bucket()
  // wrap.
  static constexpr float LOWEST = 0.99f - 1.0f / 16384.0f;

  // Needs a number: NaN fails both comparisons and would index outside the buckets, so the reader
  // tests isfinite first.
  void add(float magnitude) {
    if (magnitude < LOWEST) return;
    if (magnitude >= 1.0f) {
      ++at_or_above_one_;
    } else {
      ++buckets_[bucket(magnitude)];
    }
  }
  // Samples whose magnitude is at least `at` (LOWEST <= at < 1).
  uint64_t count_from(float at) const {
    uint64_t n = at_or_above_one_;
    for (size_t i = bucket(at); i < buckets_.size(); ++i) n += buckets_[i];
    return n;
  }

 private:
  static size_t bucket(float magnitude) {
    // Neighbouring floats of one binade have consecutive bit patterns, so the difference is the
    // number of steps above LOWEST.
    return std::bit_cast<uint32_t>(magnitude) - std::bit_cast<uint32_t>(LOWEST);
  }
  // About 168,800 counters, one per 2^-24 step. 32 bits suffice: 600 s at 768000 Hz with 8
  // channels is about 3.69 billion samples.
  std::vector<uint32_t> buckets_ = std::vector<uint32_t>(bucket(std::nextafter(1.0f, 0.0f)) + 1, 0);
  uint64_t at_or_above_one_ = 0;
};

struct SoxrCloser {
  void operator()(soxr_t s) const { soxr_delete(s); }
};

// Mono chunks in, PROFILE_RATE out, as they come; a copy at PROFILE_RATE.
class Resampler {
 public:
  explicit Resampler(double from_rate) : from_rate_(from_rate) {
    // soxr_ stays null here, which is why ok() accepts a null resampler at this rate and feed()
    // copies.
    if (from_rate_ == PROFILE_RATE) return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_LINEAR_PHASE);
    soxr_error_t err = nullptr;
    soxr_.reset(soxr_create(from_rate_, PROFILE_RATE, 1, &err, &io, &quality, nullptr));
    if (err != nullptr) soxr_.reset();
  }
  bool ok() const { return from_rate_ == PROFILE_RATE || soxr_ != nullptr; }

  // Feeds `n` samples (none: the end, which drains the filter).
  bool feed(const float* in, size_t n) {
    in_count_ += n;
    if (from_rate_ == PROFILE_RATE) {
      out_.insert(out_.end(), in, in + n);
      return true;
    }
    float buf[8192];
    size_t used = 0;
    do {
      size_t in_done = 0, out_done = 0;
      // A null input tells soxr that the signal has ended, so an empty chunk must not be fed
      // before the end.
      if (soxr_process(soxr_.get(), n == 0 ? nullptr : in + used, n - used, &in_done, buf, std::size(buf),
                       &out_done) != nullptr) {
        return false;
      }
      used += in_done;
      out_.insert(out_.end(), buf, buf + out_done);
      // While draining, the loop condition stays true, so a call that yields nothing more is what
      // ends it.
      if (n == 0 && out_done == 0) break;
    } while (used < n || n == 0);
    return true;
  }

  // The result, as long as the input's duration at PROFILE_RATE (what a
  // one-shot resampling of the whole gives).
  std::vector<float> take() {
    // 22050 samples at 44100 Hz give 6000 at 12000 Hz. Surplus from the filter is cut; a shorter
    // result is not padded.
    const size_t want = static_cast<size_t>(
        std::llround(static_cast<double>(in_count_) * PROFILE_RATE / from_rate_));
    if (out_.size() > want) out_.resize(want);
    return std::move(out_);
  }

 private:
  double from_rate_;
  std::unique_ptr<soxr, SoxrCloser> soxr_;
  std::vector<float> out_;
  size_t in_count_ = 0;
};

struct DecoderCloser {
  const ProfileDecoder* decoder;
  void operator()(void* handle) const { decoder->close(handle); }
};

std::string db_text(double v) {
  char buf[32];
  // The floor keeps the logarithm finite at 0; a peak of 0.0005 reads "-66.0 dBFS".
  std::snprintf(buf, sizeof buf, "%.1f dBFS", 20.0 * std::log10(std::max(v, 1e-12)));
  return buf;
}

}  // namespace

int profile_read_audio(const char* path, std::vector<float>* out, std::string* error, const ProfileReadRules& rules) {
  out->clear();
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = std::string(path) + ": " + why;
    return 0;
  };
  char buf[200];

  ProfileStreamFormat format;
  const ProfileDecoder* decoder = nullptr;
  void* opened = nullptr;
  std::string reason;
  for (const ProfileDecoder* const* d = profile_decoders; *d != nullptr && opened == nullptr; ++d) {
    std::string why;
    // Reset for each attempt, so nothing a failed open wrote reaches the next decoder's format.
    format = ProfileStreamFormat{};
    opened = (*d)->open(path, &format, &why);
    if (opened != nullptr) {
      decoder = *d;
    } else if (reason.empty()) {
      reason = why;
    }
  }
  if (opened == nullptr) {
    return fail("not a readable audio file (" + reason + "; recordings are read from " + PROFILE_READ_FORMATS + ")");
  }
  // Closes with the decoder that opened the handle, on every return from here on.
  const std::unique_ptr<void, DecoderCloser> handle(opened, DecoderCloser{decoder});

  if (format.rate < PROFILE_READ_MIN_RATE || format.rate > PROFILE_READ_MAX_RATE) {
    std::snprintf(buf, sizeof buf, "%s with a sample rate of %d Hz (recordings are read at %d to %d Hz)",
                  format.name.c_str(), format.rate, PROFILE_READ_MIN_RATE, PROFILE_READ_MAX_RATE);
    return fail(buf);
  }
  if (format.channels < 1 || format.channels > PROFILE_READ_MAX_CHANNELS) {
    std::snprintf(buf, sizeof buf, "%s with %d channels (recordings are read with 1 to %d)", format.name.c_str(),
                  format.channels, PROFILE_READ_MAX_CHANNELS);
    return fail(buf);
  }

  const int channels = format.channels;
  const int64_t max_frames = static_cast<int64_t>(PROFILE_READ_MAX_SECONDS * format.rate);
  Resampler resampler(format.rate);
  if (!resampler.ok()) return fail("cannot be resampled to 12000 Hz");
  std::vector<float> chunk(static_cast<size_t>(CHUNK_FRAMES * channels));
  NearFullScale near_full;
  float peak = 0.0f;
  int64_t frames = 0;
  for (;;) {
    const long got = decoder->read(handle.get(), chunk.data(), CHUNK_FRAMES, &reason);
    if (got < 0) {
      std::snprintf(buf, sizeof buf, "damaged after %.2f s (%s)", static_cast<double>(frames) / format.rate,
                    reason.c_str());
      return fail(buf);
    }
    if (got == 0) break;
    const size_t samples = static_cast<size_t>(got) * static_cast<size_t>(channels);
    for (size_t i = 0; i < samples; ++i) {
      const float v = chunk[i];
      if (!std::isfinite(v)) {
        // Samples are interleaved: in stereo, index 5 is frame 2 of the chunk, channel 2.
        std::snprintf(buf, sizeof buf, "holds a sample that is %s at %.3f s (channel %zu)",
                      std::isnan(v) ? "not a number (NaN)" : "infinite",
                      static_cast<double>(frames + static_cast<int64_t>(i / static_cast<size_t>(channels))) /
                          format.rate,
                      i % static_cast<size_t>(channels) + 1);
        return fail(buf);
      }
      const float m = std::fabs(v);
      peak = std::max(peak, m);
      near_full.add(m);
    }
    frames += got;
    // Tested on frames actually decoded, so reading passes the limit by at most one chunk; exactly
    // 600 s is accepted.
    if (frames > max_frames) {
      std::snprintf(buf, sizeof buf, "longer than %.0f minutes (the most a recording may be)",
                    PROFILE_READ_MAX_SECONDS / 60.0);
      return fail(buf);
    }
    // The mixer learns the frame count from the vector's size, so a short read must not carry old
    // samples along. The size is restored afterwards because the next read may fill the whole
    // chunk.
    chunk.resize(samples);
    const std::vector<float> mono = profile_mix_to_mono(chunk, channels);
    chunk.resize(static_cast<size_t>(CHUNK_FRAMES * channels));
    if (!resampler.feed(mono.data(), mono.size())) return fail("cannot be resampled to 12000 Hz");
  }
  if (!decoder->finish(handle.get(), frames, &reason)) return fail(reason);
  if (frames == 0) return fail("holds no samples");
  const double seconds = static_cast<double>(frames) / format.rate;
  if (seconds < rules.min_seconds) {
    std::snprintf(buf, sizeof buf, "too short (%.2f s; at least %g s are needed)", seconds, rules.min_seconds);
    return fail(buf);
  }
  if (rules.needs_sound && !(peak > 0.001f)) {
    return fail(peak > 0.0f ? "silent (peak " + db_text(peak) + ", below -60 dBFS)"
                            : std::string("silent (every sample is 0)"));
  }
  // Clipped samples sit at the file's largest magnitude, at full scale.
  if (rules.no_clipping && peak >= 0.99f) {
    // A peak above 1 is treated as 1, so a file peaking at 1.5 counts everything from 1 - 1/16384
    // up. A peak of exactly 0.99 gives LOWEST, the bottom of count_from's range.
    const float at = std::min(peak, 1.0f) - 1.0f / 16384.0f;
    const double share =
        static_cast<double>(near_full.count_from(at)) / (static_cast<double>(frames) * channels);
    // One second of stereo at 48000 Hz has 96000 samples: 960 near the peak pass, 961 are refused.
    if (share > 0.01) {
      std::snprintf(buf, sizeof buf, "clipped (%.1f %% of its samples at full scale; at most 1 %% may be)",
                    100.0 * share);
      return fail(buf);
    }
  }
  if (!resampler.feed(nullptr, 0)) return fail("cannot be resampled to 12000 Hz");
  *out = resampler.take();
  // Reachable with a very small min_seconds: one frame at 48000 Hz rounds to 0 output samples.
  if (out->empty()) return fail("cannot be resampled to 12000 Hz");
  return 1;
}
