// Renders a speed sweep for listening: start-up and idle, a slow run up from
// 576 to 2200 rpm, a hold at the governed speed, the run back down and idle
// again, converted to 16 bits exactly as the profile renderer converts
// (gain 1.6, saturation 0.18) and written as a mono 12000 Hz WAV file.
// Usage: render_sweep OUT.wav
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine_sound.h"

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

int16_t to_pcm16(float s) {
  const float x = s * 1.6f;
  const float y = x / (std::fabs(x) * 0.18f + 1.0f);
  if (y < -1.0f) return -32767;
  return static_cast<int16_t>((y > 1.0f ? 1.0f : y) * 32767.0f);
}

void put_u32(FILE* f, uint32_t v) {
  for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFFu), f);
}

void put_u16(FILE* f, uint32_t v) {
  std::fputc(static_cast<int>(v & 0xFFu), f);
  std::fputc(static_cast<int>((v >> 8) & 0xFFu), f);
}

bool write_wav(const char* path, const std::vector<int16_t>& pcm) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
  std::fputs("RIFF", f);
  put_u32(f, bytes + 36);
  std::fputs("WAVEfmt ", f);
  put_u32(f, 16);
  put_u16(f, 1);
  put_u16(f, 1);
  put_u32(f, SAMPLE_RATE);
  put_u32(f, SAMPLE_RATE * 2);
  put_u16(f, 2);
  put_u16(f, 16);
  std::fputs("data", f);
  put_u32(f, bytes);
  for (int16_t s : pcm) put_u16(f, static_cast<uint16_t>(s));
  return std::fclose(f) == 0;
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
    const int16_t s = to_pcm16(engine_generate_sample(&engine, ENGINE_SOUND_DT));
    pcm[static_cast<size_t>(n)] = s;
    const int a = s < 0 ? -s : s;
    if (a > peak) peak = a;
    if (a == 32767) ++full_scale;
  }
  if (!write_wav(argv[1], pcm)) {
    std::fprintf(stderr, "render_sweep: could not write %s\n", argv[1]);
    return 1;
  }
  std::printf("wrote %s: %.1f s, peak %.2f dBFS, %d samples at full scale\n", argv[1],
              static_cast<double>(total) / SAMPLE_RATE, 20.0 * std::log10(peak / 32767.0), full_scale);
  return 0;
}
