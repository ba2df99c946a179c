// SPDX-License-Identifier: MIT
// profile_decode: the decoders behind the one reader of recordings
// (profile_read.h). Private to profile/.
//
// How it works
//   The reader asks each decoder of profile_decoders in turn to open the
//   file; the first that recognises it decodes it. The reader then pulls
//   chunks of interleaved float frames (full scale 1.0) until the decoder
//   says the stream has ended, and finally asks the decoder whether the
//   stream ended where the file's own header said it would. Everything the
//   reader checks (the format's plausibility, the length ceiling, the
//   samples' values) it checks itself on what it is given, so a decoder only
//   decodes: it never allocates by what a header claims, and it reports
//   what the file really holds.
//
// What a decoder MUST do
//   - open: return a handle and fill *format, or return null with *reason a
//     short text (no file name) saying why the file is not one of its
//     formats or cannot be opened; a decoder may leave *reason empty for a
//     file that is plainly not one of its formats, and the reader gives the
//     first reason a decoder gave. A null handle is never passed on.
//   - read: fill at most max_frames frames (max_frames * channels floats)
//     and return how many; 0 only at the end of the stream; -1 when the
//     stream cannot be decoded further, with *reason saying why.
//   - finish: called once after read returned 0, with the frames read in
//     all; returns 1 when the stream is complete, or 0 with *reason saying
//     what is missing (for a file cut off: "truncated (...)"). A stream
//     whose length its header does not state (a pipe, a live stream) is
//     complete when it ends.
//   - close: frees the handle; always called once after a successful open.
//
// Adding a decoder is one file with these four functions and one entry in
// profile_decoders (profile_read.cpp), in the order they are tried.
#pragma once

#include <cstdint>
#include <string>

// The stream as its header states it.
struct ProfileStreamFormat {
  int rate = 0;                 // frames per second
  int channels = 0;
  int64_t declared_frames = -1; // frames the header promises; -1: not stated
  std::string name;             // the format, in words ("WAV", "FLAC", ...)
};

struct ProfileDecoder {
  const char* name;
  void* (*open)(const char* path, ProfileStreamFormat* format, std::string* reason);
  long (*read)(void* handle, float* frames, long max_frames, std::string* reason);
  int (*finish)(void* handle, int64_t frames_read, std::string* reason);
  void (*close)(void* handle);
};

// The decoders, in the order they are tried, ended by a null.
extern const ProfileDecoder* const profile_decoders[];

// Samples a file may lack before it counts as cut off: packaged sounds often
// miss a few bytes at the end by the header's arithmetic.
constexpr double PROFILE_DECODE_MISSING_S = 0.05;

// FFmpeg's libraries: what phones record (MP4/M4A and 3GP with AAC or AMR,
// WebM with Opus or Vorbis, MP3, raw AAC); tried first, as libsndfile's
// MP3 decoder writes its warnings to standard error. Leaves *reason empty
// for a file that is none of these.
extern const ProfileDecoder profile_decoder_ffmpeg;
// libsndfile: WAV, AIFF, AU, FLAC, Ogg Vorbis, Opus and the others it reads.
extern const ProfileDecoder profile_decoder_sndfile;
