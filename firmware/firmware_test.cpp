// SPDX-License-Identifier: MIT
// The on-device test runner: on the microcontroller itself, the renderer's
// file, the six pinned synthesiser streams and the receiving worker fed the
// host's command stream (tests/firmware/worker_stream.inc: commands made by
// the vehicle code among junk, corrupted and cut-off copies) must come out
// as their pinned SHA-256 digests, bit for bit what the desktop gives.
// Prints one line per check and "N passed, N failed"; exits 0 only when
// every check passed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "engine_profile.h"
#include "engine_sound.h"
#include "pinned_streams.h"
#include "sha256.h"
#include "wav_header.h"
#include "worker_sound.h"

namespace {

#include "worker_stream.inc"

int passed = 0;
int failed = 0;

void check(const char* name, Sha256* digest, const char* want, bool also = true) {
  char hex[65];
  sha256_hex_digits(digest, hex);
  const bool ok = also && strcmp(hex, want) == 0;
  printf("%s %s\n", ok ? "ok  " : "FAIL", name);
  if (!ok) printf("     got %s\n     want %s\n", hex, want);
  ++(ok ? passed : failed);
}

void hash_s16(Sha256* digest, const int16_t* samples, int count) {
  for (int i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(samples[i]);
    const uint8_t le[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    sha256_update(digest, le, 2);
  }
}

// The renderer's file, hashed as it is made: 8 s from a start at 576 rpm in
// 512-sample blocks, each sample at full volume (as render/main.cpp).
void render_file() {
  Sha256 digest;
  sha256_init(&digest);
  constexpr int32_t SAMPLE_COUNT = 96000;
  uint8_t header[WAV_HEADER_BYTES];
  wav_header_mono16(header, SAMPLE_COUNT, SAMPLE_RATE);
  sha256_update(&digest, header, sizeof header);
  EngineSound engine;
  engine_init(&engine);
  engine_set_rpm(&engine, ENGINE_RPM_IDLE);
  engine_set_running(&engine, 1);
  float block[512];
  int16_t samples[512];
  for (int32_t i = 0; i < SAMPLE_COUNT; i += 512) {
    const int n = SAMPLE_COUNT - i < 512 ? static_cast<int>(SAMPLE_COUNT - i) : 512;
    engine_generate_block(&engine, ENGINE_SOUND_DT, block, n);
    for (int k = 0; k < n; ++k) samples[k] = engine_sample_s16(block[k]);
    hash_s16(&digest, samples, n);
  }
  check("render file", &digest, PINNED_RENDER_FILE_DIGEST);
}

WorkerSound worker;

void worker_stream() {
  Sha256 digest;
  sha256_init(&digest);
  worker_sound_init(&worker);
  int accepted = 0;
  size_t at = 0;
  int16_t out[512];
  for (int b = 0; b < WORKER_STREAM_BUFFERS; ++b) {
    accepted += worker_sound_receive(&worker, worker_stream_bytes + at, worker_stream_lengths[b]);
    at += worker_stream_lengths[b];
    worker_sound_render(&worker, out, 512);
    hash_s16(&digest, out, 512);
  }
  if (accepted != WORKER_STREAM_COMMANDS) printf("     accepted %d of %d commands\n", accepted, WORKER_STREAM_COMMANDS);
  check("worker fed the host's command stream", &digest, WORKER_STREAM_DIGEST, accepted == WORKER_STREAM_COMMANDS);
}

}  // namespace

int main(void) {
  render_file();
  for (const PinnedStream& stream : PINNED_STREAMS) {
    Sha256 digest;
    sha256_init(&digest);
    stream.session(&digest);
    check(stream.name, &digest, stream.digest);
  }
  worker_stream();
  printf("%d passed, %d failed\n", passed, failed);
  exit(failed == 0 ? 0 : 1);
}
