// SPDX-License-Identifier: MIT
// Renders a speed sweep for listening: start-up and idle, a slow run up from
// 576 to 2200 rpm, a hold at the governed speed, the run back down and idle
// again, converted to 16 bits by the profile renderer's own conversion and
// written as a mono 12000 Hz WAV file by its WAV writer.
// Usage: render_sweep OUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine_sound.h"
#include "sweep_profile.h"
#include "wav_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_sweep OUT.wav\n");
    return 2;
  }
  const int total = static_cast<int>(SWEEP_TOTAL_S * SAMPLE_RATE);
  std::vector<int16_t> pcm(static_cast<size_t>(total));
  EngineSound engine;
  engine_init(&engine);
  engine_set_running(&engine, 1);
  int peak = 0;
  int full_scale = 0;
  for (int n = 0; n < total; ++n) {
    if (n % SWEEP_BLOCK == 0) engine_set_rpm(&engine, sweep_rpm_at(static_cast<float>(n) / SAMPLE_RATE));
    const int16_t s = engine_sample_s16(engine_generate_sample(&engine, ENGINE_SOUND_DT));
    pcm[static_cast<size_t>(n)] = s;
    const int a = s < 0 ? -s : s;
    if (a > peak) peak = a;
    if (a == 32767) ++full_scale;
  }
  if (!wav_write_mono16(argv[1], pcm.data(), total, SAMPLE_RATE)) {
    std::fprintf(stderr, "render_sweep: could not write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %s: %.1f s, peak %.2f dBFS, %d samples at full scale\n", argv[1],
              static_cast<double>(total) / SAMPLE_RATE, 20.0 * std::log10(peak / 32767.0), full_scale);
  return 0;
}
