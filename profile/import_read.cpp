// SPDX-License-Identifier: MIT
// The importer's inputs: the command line's FILE[@RPM[-RPM]] and the checked
// recording at 12000 Hz mono (step 1 in profile_import.h).
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "import_error.h"
#include "profile_args.h"
#include "profile_import.h"

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// How many bytes the file's sample chunk lacks, from libsndfile's log of the
// header ("data : 254276 (should be 254120)"); 0 when nothing is missing.
double missing_bytes_in_log(SNDFILE* f) {
  char log[8192] = {0};
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  double missing = 0.0;
  for (const char* line = log; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    if (text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) {
      double declared = 0.0, actual = 0.0;
      const size_t colon = text.find(':');
      if (colon != std::string::npos &&
          std::sscanf(text.c_str() + colon + 1, " %lf (should be %lf)", &declared, &actual) == 2 &&
          declared > actual) {
        missing = std::max(missing, declared - actual);
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return missing;
}

// Stored bytes per sample of a PCM or float format (2 for the others, whose
// header libsndfile does not log as a byte count anyway).
int bytes_per_sample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 2;
  }
}

std::string db_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f dBFS", 20.0 * std::log10(std::max(v, 1e-12)));
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inputs

int import_parse_input(const std::string& arg, ImportInput* out, std::string* error) {
  *out = ImportInput{};
  out->arg = arg;
  out->path = arg;
  const size_t at = arg.rfind('@');
  if (at == std::string::npos || access(arg.c_str(), F_OK) == 0) return 1;
  out->path = arg.substr(0, at);
  const std::string speed = arg.substr(at + 1);
  // A ramp's dash is the first one after a digit, so "-5" stays one number.
  size_t dash = std::string::npos;
  for (size_t i = 1; i < speed.size(); ++i) {
    if (speed[i] == '-' && std::isdigit(static_cast<unsigned char>(speed[i - 1]))) {
      dash = i;
      break;
    }
  }
  const std::string parts[2] = {speed.substr(0, dash), dash == std::string::npos ? "" : speed.substr(dash + 1)};
  double v[2] = {0.0, 0.0};
  for (int k = 0; k < (dash == std::string::npos ? 1 : 2); ++k) {
    if (!profile_args_number(parts[k].c_str(), &v[k]) || v[k] < 100.0 || v[k] > 10000.0) {
      import_set_error(error, out->path + ": the speed '" + speed + "' after '@' is not " +
                           (dash == std::string::npos ? "a number" : "two numbers") +
                           " from 100 to 10000 rpm (FILE@RPM or FILE@RPM1-RPM2)");
      return 0;
    }
  }
  out->rpm_from = v[0];
  out->rpm_to = dash == std::string::npos ? v[0] : v[1];
  return 1;
}

int import_read_audio(const std::string& path, std::vector<float>* x, std::string* error) {
  x->clear();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    import_set_error(error, path + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
    return 0;
  }
  if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
    import_set_error(error, path + ": holds no samples");
    return 0;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file.get(), frames.data(), info.frames);
  // A cut-off file shows as fewer samples than its header promises: in the
  // header's log for WAV and AIFF, as a short read for the others.
  const double bytes_per_frame = static_cast<double>(info.channels) * bytes_per_sample(info.format);
  double missing_frames = missing_bytes_in_log(file.get()) / bytes_per_frame;
  if (got < info.frames) missing_frames += static_cast<double>(info.frames - std::max<sf_count_t>(got, 0));
  const double missing_s = missing_frames / info.samplerate;
  if (got <= 0 || sf_error(file.get()) != SF_ERR_NO_ERROR || missing_s > 0.05) {
    char buf[160];
    std::snprintf(buf, sizeof buf, ": truncated (%.2f s of its samples are missing)", missing_s);
    import_set_error(error, path + buf);
    return 0;
  }
  frames.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  const double duration = static_cast<double>(got) / info.samplerate;
  if (duration < 2.0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, ": too short (%.2f s; at least 2 s are needed)", duration);
    import_set_error(error, path + buf);
    return 0;
  }
  float peak = 0.0f;
  for (float v : frames) peak = std::max(peak, std::fabs(v));
  if (!(peak > 0.001f)) {
    import_set_error(error, path + (peak > 0.0f ? ": silent (peak " + db_text(peak) + ", below -60 dBFS)"
                                         : std::string(": silent (every sample is 0)")));
    return 0;
  }
  // Clipped samples sit at the file's largest magnitude, at full scale.
  if (peak >= 0.99f) {
    const float at = std::min(peak, 1.0f) - 1.0f / 16384.0f;
    size_t clipped = 0;
    for (float v : frames) clipped += std::fabs(v) >= at ? 1 : 0;
    const double share = static_cast<double>(clipped) / static_cast<double>(frames.size());
    if (share > 0.01) {
      char buf[128];
      std::snprintf(buf, sizeof buf, ": clipped (%.1f %% of its samples at full scale; at most 1 %% may be)",
                    100.0 * share);
      import_set_error(error, path + buf);
      return 0;
    }
  }
  *x = profile_resample(profile_mix_to_mono(frames, info.channels), info.samplerate, PROFILE_RATE);
  if (x->empty()) {
    import_set_error(error, path + ": could not be resampled to 12000 Hz");
    return 0;
  }
  return 1;
}
