// SPDX-License-Identifier: MIT
// profile_read: the one reader of users' recordings, for the analysis, the
// import and every program built on them.
//
// ABOUT
//   Reads a recording in any format a decoder of profile_decode.h knows
//   (libsndfile's: WAV, AIFF, AU, FLAC, Ogg, ...; FFmpeg's: MP4/M4A, 3GP,
//   WebM, MP3), checks it, averages its
//   channels and resamples it to PROFILE_RATE mono, full scale 1.0 (libsoxr,
//   high quality, linear phase).
//
//   Bounded by the data, not by the header: the file is read in chunks until
//   it ends, each chunk mixed to mono and resampled as it comes, so the
//   memory taken is that of the 12000 Hz result (4 bytes a sample, at most
//   PROFILE_READ_MAX_SECONDS of it) whatever the header claims. A stream
//   whose length its header does not state (written to a pipe) is read to
//   its end.
//
//   Every recording is refused, with one line that names the file and says
//   why, when it
//     - is not a file any decoder reads ("not a readable audio file (...)",
//       naming the formats that are read);
//     - states a sample rate outside PROFILE_READ_MIN_RATE..MAX_RATE, or more
//       than PROFILE_READ_MAX_CHANNELS channels;
//     - runs longer than PROFILE_READ_MAX_SECONDS (reading stops there);
//     - holds a sample that is not a number or is infinite;
//     - ends before its header says it should, by more than 0.05 s
//       ("truncated (...)"), or cannot be decoded to its end ("damaged");
//     - holds no samples, or fewer than rules.min_seconds of them ("too
//       short");
//   and, when the rules ask for it, when it is silent (peak at or below
//   -60 dBFS) or clipped (more than 1 % of its samples within 1/16384 of a
//   peak at full scale).
//
// USAGE
//   std::vector<float> x;
//   std::string error;
//   if (!profile_read_audio("truck.flac", &x, &error)) { ... error says why ... }
//
// RULES
//   - Returns 1 and fills *out, or 0 with *out empty and one line in *error
//     (when not null) of the form "PATH: what is wrong".
//   - Never allocates by a header's numbers, never throws for a file's
//     content (only std::bad_alloc when the machine has no memory left).
//   - Not real-time code; calls on different files may run on different
//     threads at once.
#pragma once

#include <string>
#include <vector>

// The formats the decoders read, in words, for messages and file choosers.
constexpr const char* PROFILE_READ_FORMATS = "WAV, AIFF, FLAC, Ogg (Vorbis, Opus), MP3, M4A/AAC, MP4, 3GP and WebM";

// What every recording is held to.
constexpr int PROFILE_READ_MIN_RATE = 4000;      // samples per second
constexpr int PROFILE_READ_MAX_RATE = 768000;
constexpr int PROFILE_READ_MAX_CHANNELS = 8;
constexpr double PROFILE_READ_MAX_SECONDS = 600.0;

// What a caller may ask for beyond that.
struct ProfileReadRules {
  double min_seconds = 0.5;   // shorter is "too short"
  bool needs_sound = false;   // refuse a silent recording
  bool no_clipping = false;   // refuse a clipped recording
};

// Reads `path` (a narrow-character path; a pipe or a device is read to its
// end) by `rules`, to PROFILE_RATE mono in *out.
int profile_read_audio(const char* path, std::vector<float>* out, std::string* error,
                       const ProfileReadRules& rules = ProfileReadRules{});
