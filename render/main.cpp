// SPDX-License-Identifier: MIT
// engine_sound_render: eight seconds of the engine starting and idling at
// 576 rpm, written to "halvik_9273_profile_576rpm.wav" in the working
// directory. Takes no options; its arguments are ignored.
//
// Exit status 0 once the whole file is in place (and one line on standard
// output says so); 1 when the sample array cannot be had or the file cannot
// be written completely, with one line on standard error naming the file and
// the system's reason, and nothing on standard output. A failed write leaves
// no partial file and leaves an earlier file of that name untouched; a
// file-size limit is an ordinary failed write (SIGXFSZ is ignored, so the
// limit cannot kill the program with its temporary file still in place),
// and SIGINT, SIGTERM or SIGHUP during the write remove the temporary file
// before they end the program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine_sound.h"
#include "file_replace.h"
#include "wav_writer.h"

namespace {

// 2.6 s of start-up and the rest of the 8 s at idle.
constexpr int32_t SAMPLE_COUNT = 96000;
constexpr const char* OUTPUT_NAME = "halvik_9273_profile_576rpm.wav";

int fail(const char* reason) {
  std::fprintf(stderr, "engine_sound_render: %s: %s\n", OUTPUT_NAME, reason);
  return 1;
}

}  // namespace

int main(int /*argc*/, char** /*argv*/) {
  file_replace_handle_signals();
  int16_t* samples = static_cast<int16_t*>(std::calloc(SAMPLE_COUNT, sizeof(int16_t)));
  if (samples == nullptr) return fail(std::strerror(ENOMEM));

  EngineSound engine;
  engine_init(&engine);
  engine_set_rpm(&engine, 576.0f);
  engine_set_running(&engine, 1);
  float block[512];
  for (int32_t i = 0; i < SAMPLE_COUNT; i += 512) {
    const int32_t n = SAMPLE_COUNT - i < 512 ? SAMPLE_COUNT - i : 512;
    engine_generate_block(&engine, ENGINE_SOUND_DT, block, n);
    for (int32_t k = 0; k < n; ++k) samples[i + k] = engine_sample_s16(block[k]);
  }

  const int written = wav_write_mono16(OUTPUT_NAME, samples, SAMPLE_COUNT, SAMPLE_RATE);
  const int reason = errno;
  std::free(samples);
  if (!written) return fail(std::strerror(reason));
  std::printf("wrote %s\n", OUTPUT_NAME);
  return 0;
}
