// SPDX-License-Identifier: MIT
// The libsndfile decoder of the reader (profile_decode.h).
//
// libsndfile states a file's frame count from its header, or SF_COUNT_MAX
// when the header leaves it open (a FLAC stream written to a pipe, an Ogg
// file it cannot seek to the end of); the count is only compared with what
// was read, never used to size anything. A cut-off file shows in one of
// three ways: in the header's log for WAV and AIFF ("data : 254276 (should
// be 254120)"), as fewer frames than the header's count (FLAC and the
// others), or as an Ogg stream of unstated length without its end-of-stream
// mark.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "profile_decode.h"

namespace {

struct Sndfile {
  SNDFILE* file;
  SF_INFO info;
};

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

// How many bytes the file's sample chunk lacks, from the header's log; 0 when
// nothing is missing. A size field at its largest value (0xffffffff, or
// 0x7fffffff for writers that keep it signed) is what writers of streams put
// there when they cannot know the length: not a promise of that many bytes.
double missing_bytes_in_log(const char* log) {
  double missing = 0.0;
  for (const char* line = log; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    if (text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) {
      double declared = 0.0, actual = 0.0;
      const size_t colon = text.find(':');
      if (colon != std::string::npos &&
          std::sscanf(text.c_str() + colon + 1, " %lf (should be %lf)", &declared, &actual) == 2 &&
          declared > actual && declared != 4294967295.0 && declared != 2147483647.0) {
        missing = std::max(missing, declared - actual);
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return missing;
}

void* sndfile_open(const char* path, ProfileStreamFormat* format, std::string* reason) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) {
    *reason = sf_strerror(nullptr);
    return nullptr;
  }
  format->rate = info.samplerate;
  format->channels = info.channels;
  format->declared_frames = info.frames == SF_COUNT_MAX || info.frames < 0 ? -1 : info.frames;
  SF_FORMAT_INFO major{};
  major.format = info.format & SF_FORMAT_TYPEMASK;
  format->name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name != nullptr
                     ? major.name
                     : "sound file";
  return new Sndfile{file, info};
}

long sndfile_read(void* handle, float* frames, long max_frames, std::string* /*reason*/) {
  Sndfile* s = static_cast<Sndfile*>(handle);
  const sf_count_t got = sf_readf_float(s->file, frames, max_frames);
  // A decoding error ends the stream here; finish tells a cut-off file from
  // a damaged one.
  return got > 0 ? static_cast<long>(got) : 0;
}

int sndfile_finish(void* handle, int64_t frames_read, std::string* reason) {
  Sndfile* s = static_cast<Sndfile*>(handle);
  std::string log(16384, '\0');
  sf_command(s->file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
  const double rate = s->info.samplerate;
  const double bytes_per_frame = static_cast<double>(s->info.channels) * bytes_per_sample(s->info.format);
  double missing_frames = missing_bytes_in_log(log.c_str()) / bytes_per_frame;
  if (s->info.frames != SF_COUNT_MAX && frames_read < s->info.frames) {
    missing_frames += static_cast<double>(s->info.frames - frames_read);
  }
  const double missing_s = missing_frames / rate;
  char buf[160];
  if (missing_s > PROFILE_DECODE_MISSING_S) {
    std::snprintf(buf, sizeof buf, "truncated (%.2f s of its samples are missing)", missing_s);
    *reason = buf;
    return 0;
  }
  // Without a stated length, an Ogg stream is complete when it carries its
  // end mark (a complete file whose length is stated may still log this at
  // its end: the count above is what decides for those).
  if (s->info.frames == SF_COUNT_MAX && log.find("ended unexpectedly") != std::string::npos) {
    std::snprintf(buf, sizeof buf, "truncated (the stream stops after %.2f s without its end mark)",
                  static_cast<double>(frames_read) / rate);
    *reason = buf;
    return 0;
  }
  if (sf_error(s->file) != SF_ERR_NO_ERROR) {
    std::snprintf(buf, sizeof buf, "damaged after %.2f s (%s)", static_cast<double>(frames_read) / rate,
                  sf_strerror(s->file));
    *reason = buf;
    return 0;
  }
  return 1;
}

void sndfile_close(void* handle) {
  Sndfile* s = static_cast<Sndfile*>(handle);
  sf_close(s->file);
  delete s;
}

}  // namespace

const ProfileDecoder profile_decoder_sndfile = {"libsndfile", sndfile_open, sndfile_read, sndfile_finish,
                                                sndfile_close};
