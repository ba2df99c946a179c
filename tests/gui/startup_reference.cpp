// Writes the samples the live output must carry from the moment the engine is
// started in a fresh window: the synthesiser's start-up at 576 rpm with all
// three layers on, through the live output stage at volume 1.0 (gain 1.6).
// The window's end-to-end test compares the captured device stream with it.
//
//   gui_startup_reference COUNT FILE    writes COUNT int16 samples (native order)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine_sound.h"

namespace {

// The 16-bit conversion, written out here independently of the audio module
// so that a fault in either shows as a difference.
int16_t to_pcm16(float sample) {
  const float x = sample * 1.6f;
  const float y = x / (std::fabs(x) * 0.18f + 1.0f);
  if (y > 1.0f) return 32767;
  return static_cast<int16_t>((y < -1.0f ? -1.0f : y) * 32767.0f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s COUNT FILE\n", argv[0]);
    return 2;
  }
  const long count = std::strtol(argv[1], nullptr, 10);
  if (count <= 0) return 2;

  EngineSound engine;
  engine_init(&engine);
  std::vector<int16_t> out(static_cast<size_t>(count));
  for (long i = 0; i < count; ++i) {
    // The live output pushes the state into the engine before every 512-sample
    // buffer; the calls are repeated here in the same rhythm.
    if (i % 512 == 0) {
      engine_set_rpm(&engine, 576.0f);
      engine_set_running(&engine, 1);
      engine_set_layers(&engine, 1, 1, 1);
    }
    out[static_cast<size_t>(i)] = to_pcm16(engine_generate_sample(&engine, ENGINE_SOUND_DT));
  }

  std::FILE* f = std::fopen(argv[2], "wb");
  if (f == nullptr) return 1;
  const size_t written = std::fwrite(out.data(), sizeof(int16_t), out.size(), f);
  return std::fclose(f) == 0 && written == out.size() ? 0 : 1;
}
