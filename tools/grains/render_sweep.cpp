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
#include "render_convert.h"
#include "wav_writer.h"

namespace {

// Seconds of each part of the sweep; the speed is pushed once per 512
// samples, as the live audio worker pushes it.
constexpr float IDLE_S = 4.0f;
constexpr float RAMP_S = 15.0f;
constexpr float HOLD_S = 2.0f;
constexpr int BLOCK = 512;

float rpm_at(float t) {
  if (t < IDLE_S) return 576.0f;
  t -= IDLE_S;
  if (t < RAMP_S) return 576.0f + 1624.0f * (t / RAMP_S);
  t -= RAMP_S;
  if (t < HOLD_S) return 2200.0f;
  t -= HOLD_S;
  if (t < RAMP_S) return 2200.0f - 1624.0f * (t / RAMP_S);
  return 576.0f;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_sweep OUT.wav\n");
    return 2;
  }
  const int total = static_cast<int>((IDLE_S * 2.0f + RAMP_S * 2.0f + HOLD_S) * SAMPLE_RATE);
  std::vector<int16_t> pcm(static_cast<size_t>(total));
  EngineSound engine;
  engine_init(&engine);
  engine_set_running(&engine, 1);
  int peak = 0;
  int full_scale = 0;
  for (int n = 0; n < total; ++n) {
    if (n % BLOCK == 0) engine_set_rpm(&engine, rpm_at(static_cast<float>(n) / SAMPLE_RATE));
    const int16_t s = render_convert_sample(engine_generate_sample(&engine, ENGINE_SOUND_DT));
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
