// SPDX-License-Identifier: MIT
// The desktop's stretch mixer: every grain of the compiled-in banks decoded
// once into a static table of floats, mixed with four- or eight-lane vector
// kernels chosen at run time. A stretch that plays anything else (banks
// given at run time, a non-finite gain) goes to the direct mixer, which
// gives the same samples.
#include <atomic>
#include <cstring>

#include "engine_banks.h"
#include "engine_block.h"
#include "engine_block_kernels.h"
#include "engine_sound.h"

namespace {

// Room for every grain of the banks as floats, each followed by its padding
// (1 MiB; the committed banks hold 143360 samples in 576 grains, 600 kB with
// padding). If retuned grains ever outgrow it, the grains left out are mixed
// by the direct mixer, which gives the same samples.
constexpr int DECODED_CAPACITY = 1 << 18;

constexpr size_t DECODED_HASH_SLOTS = 2048;  // over three times the 576 grains

struct DecodedGrain {
  const uint8_t* data;
  uint16_t length;
  const float* samples;
};

// Every grain read once as the per-sample form reads it, (int8_t)(b ^ key)
// / 127.0f, in one static table built on first use; nothing is allocated.
struct DecodedBanks {
  float samples[DECODED_CAPACITY];
  DecodedGrain by_address[DECODED_HASH_SLOTS];  // open addressing on the data address
  bool complete;

  DecodedBanks();
};

size_t address_slot(const uint8_t* data) {
  const uint64_t a = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  return static_cast<size_t>((a * 0x9E3779B97F4A7C15u) >> 54) & (DECODED_HASH_SLOTS - 1);
}

DecodedBanks::DecodedBanks() : samples{}, by_address{}, complete(true) {
  int used = 0;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const GrainRef& g = engine_banks[layer][band][k];
        if (used + g.length + ENGINE_GRAIN_PAD > DECODED_CAPACITY) {
          complete = false;
          continue;
        }
        float* out = samples + used;
        for (int i = 0; i < g.length; ++i) {
          out[i] = static_cast<float>(static_cast<int8_t>(static_cast<uint8_t>(g.data[i] ^ GRAIN_KEY))) / 127.0f;
        }
        used += g.length + ENGINE_GRAIN_PAD;  // the padding stays zero
        size_t slot = address_slot(g.data);
        while (by_address[slot].data != nullptr && by_address[slot].data != g.data) {
          slot = (slot + 1) & (DECODED_HASH_SLOTS - 1);
        }
        by_address[slot] = DecodedGrain{g.data, g.length, out};
      }
    }
  }
}

// A function-local static: built once and thread-safe; engine_init builds it
// before any real-time use.
const DecodedBanks& decoded_banks() {
  static const DecodedBanks banks;
  return banks;
}

// Decoded samples of the grain `data` of `length` bytes, or null when it is
// no grain of the compiled-in banks.
const float* find_decoded(const DecodedBanks& banks, const uint8_t* data, uint16_t length) {
  for (size_t slot = address_slot(data);; slot = (slot + 1) & (DECODED_HASH_SLOTS - 1)) {
    const DecodedGrain& d = banks.by_address[slot];
    if (d.data == nullptr) return nullptr;
    if (d.data == data) return d.length == length ? d.samples : nullptr;
  }
}

int best_mixer() { return engine_block_mixer_available(ENGINE_MIX_LANES8) ? ENGINE_MIX_LANES8 : ENGINE_MIX_LANES4; }

std::atomic<int> chosen_mixer{-1};  // -1: not chosen yet, the best one

// Stretches mixed by each mixer; one relaxed addition per stretch, which
// nothing waits on.
std::atomic<uint32_t> stretches[3];

void mix_direct(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain) {
  engine_mix_grains(out, length, spans, count, gain);
  stretches[ENGINE_MIX_DIRECT].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

const EngineBlockKernels engine_block_lanes4 = {stretch_render<4>};

int engine_block_mixer_available(int mixer) {
  switch (mixer) {
    case ENGINE_MIX_DIRECT:
    case ENGINE_MIX_LANES4:
      return 1;
    case ENGINE_MIX_LANES8:
#if defined(ENGINE_SOUND_HAVE_AVX2)
      return __builtin_cpu_supports("avx2") ? 1 : 0;
#else
      return 0;
#endif
    default:
      return 0;
  }
}

int engine_block_use_mixer(int mixer) {
  if (!engine_block_mixer_available(mixer)) return 0;
  chosen_mixer.store(mixer, std::memory_order_relaxed);
  return 1;
}

uint32_t engine_block_stretches(int mixer) {
  return mixer >= 0 && mixer < 3 ? stretches[mixer].load(std::memory_order_relaxed) : 0;
}

int engine_block_decoded_complete(void) { return decoded_banks().complete ? 1 : 0; }

void engine_block_prepare(void) { decoded_banks(); }

void engine_block_mix(float* out, int length, const EngineVoiceSpan* spans, int count, const float* gain) {
  int mixer = chosen_mixer.load(std::memory_order_relaxed);
  if (mixer < 0) mixer = best_mixer();
  if (mixer == ENGINE_MIX_DIRECT) {
    mix_direct(out, length, spans, count, gain);
    return;
  }
  const DecodedBanks& banks = decoded_banks();
  EngineLaneSpan lanes[ENGINE_VOICES];
  for (int k = 0; k < count; ++k) {
    const float* samples = find_decoded(banks, spans[k].data, spans[k].length);
    // A zero padding sample times an infinite gain would not be zero.
    if (samples == nullptr || !(__builtin_fabsf(spans[k].gain) <= 3.4028235e38f)) {
      mix_direct(out, length, spans, count, gain);
      return;
    }
    lanes[k] = EngineLaneSpan{samples + spans[k].position, spans[k].gain, spans[k].count};
  }
#if defined(ENGINE_SOUND_HAVE_AVX2)
  const EngineBlockKernels& kernels = mixer == ENGINE_MIX_LANES8 ? engine_block_avx2 : engine_block_lanes4;
#else
  const EngineBlockKernels& kernels = engine_block_lanes4;
#endif
  kernels.render(out, length, lanes, count, gain);
  stretches[mixer].fetch_add(1, std::memory_order_relaxed);
}
