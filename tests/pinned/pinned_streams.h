// SPDX-License-Identifier: MIT
// pinned_streams: the pinned synthesiser streams and the renderer file's
// pinned digest, shared by the host's digest tests and the firmware's test
// runner, so that every build on every processor is held to the same bytes.
//
// Each session drives the public calls as a program would and takes the
// SHA-256 of every output sample's float bits, low byte first, so one digest
// stands for every bit of the stream and is the same on every host.
// Together the sessions reach every state, every transition, every band
// crossfade, each layer switch and the fractional read positions.
//
// A change of sound changes these digests. Such a change is deliberate: it
// updates the digests in the same commit and says why in its message.
//
// Freestanding: no heap, no C++ library.
#pragma once

#include "sha256.h"

struct PinnedStream {
  const char* name;
  void (*session)(Sha256* digest);  // feeds the stream into a digest set up by sha256_init
  const char* digest;               // 64 lower-case hexadecimal digits
};

constexpr int PINNED_STREAM_COUNT = 6;
extern const PinnedStream PINNED_STREAMS[PINNED_STREAM_COUNT];

// SHA-256 of the file engine_sound_render writes.
extern const char PINNED_RENDER_FILE_DIGEST[];
