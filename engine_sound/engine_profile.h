// SPDX-License-Identifier: MIT
// engine_profile: the numbers a sound profile is made of, in one place.
//
// ABOUT
//   What the synthesiser, the grain generator, the importer, the tools and
//   the tests agree on about a profile: nine banks of 64 grains (three
//   layers, each in three speed bands) and their names, the stored form of a
//   grain, the default profile's grain lengths, where the bands crossfade,
//   the speed range, and the conversion of a synthesiser sample to the
//   signed 16-bit value both programs play or write. Each number is written
//   here once; everything else derives from it.
//
//   An imported profile may give each bank a grain length of its own (still
//   64 grains of one length per bank); ENGINE_DEFAULT_GRAIN_LENGTH is the
//   committed profile's.
//
// USAGE
//   const GrainRef& g = bank[k];                       // one stored grain
//   float v = static_cast<int8_t>(g.data[i] ^ GRAIN_KEY) / 127.0f;
//   int16_t out = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT));
//
// RULES
//   - Constants and pure inline functions only; callable from any thread.
//   - Freestanding (engine_builtins.h), for the microcontroller builds.
//   - Layers and bands are indexed as below everywhere: a [3][3] table is
//     layer (K, BODY, BARK) major, band (low, med, high) minor.
#pragma once

#include <stdint.h>

#include "engine_builtins.h"

// ---- banks -----------------------------------------------------------------

constexpr int ENGINE_LAYERS = 3;  // 0 K (knock), 1 BODY (exhaust pulse), 2 BARK (exhaust rasp)
constexpr int ENGINE_BANDS = 3;   // 0 low, 1 med, 2 high
constexpr int GRAINS_PER_BANK = 64;

inline constexpr const char* engine_layer_names[ENGINE_LAYERS] = {"K", "BODY", "BARK"};
inline constexpr const char* engine_band_names[ENGINE_BANDS] = {"low", "med", "high"};

// The C++ names of the nine banks in an engine_grains.cpp.
inline constexpr const char* engine_bank_names[ENGINE_LAYERS][ENGINE_BANDS] = {
    {"halvik_engine_k_low", "halvik_engine_k_med", "halvik_engine_k_high"},
    {"halvik_exhaust_body_low", "halvik_exhaust_body_med", "halvik_exhaust_body_high"},
    {"halvik_exhaust_bark_low", "halvik_exhaust_bark_med", "halvik_exhaust_bark_high"},
};

// Samples per grain of the committed profile's banks.
inline constexpr int ENGINE_DEFAULT_GRAIN_LENGTH[ENGINE_LAYERS][ENGINE_BANDS] = {
    {352, 259, 173},
    {353, 225, 150},
    {353, 225, 150},
};

// A stored byte is the sample's signed 8-bit value XORed with GRAIN_KEY; a
// sample reads as (int8_t)(byte ^ GRAIN_KEY) / 127.0f, so from -128/127 to
// 1.0. The key only keeps the raw arrays from being a playable 8-bit file;
// its alternating bits make silence (0) store as 0xA5 rather than as zero
// bytes.
constexpr uint8_t GRAIN_KEY = 0xA5;

// One grain: `length` stored bytes at `data`.
struct GrainRef {
  const uint8_t* data;
  uint16_t length;
};

using GrainBank = GrainRef[GRAINS_PER_BANK];

// ---- speed -----------------------------------------------------------------

// The target speed's range, and idle: the speed at which a start-up ends,
// a shut-down is heading for, and above which the firings grow less even.
constexpr float ENGINE_RPM_MIN = 480.0f;
constexpr float ENGINE_RPM_MAX = 2200.0f;
constexpr float ENGINE_RPM_IDLE = 576.0f;

// The speed bands: the med band fades in over ENGINE_CROSSFADE_RPM from
// ENGINE_BAND_MED_RPM as the low one fades out, and the high band likewise
// from ENGINE_BAND_HIGH_RPM (linear weights that add up to 1). Grains of a
// band are heard alone only outside the crossfades: low below 950 rpm, med
// from 1050 to 1450, high from 1550.
constexpr float ENGINE_BAND_MED_RPM = 950.0f;
constexpr float ENGINE_BAND_HIGH_RPM = 1450.0f;
constexpr float ENGINE_CROSSFADE_RPM = 100.0f;

// ---- output ----------------------------------------------------------------

// The synthesiser's own soft saturation: out = y / (|y| * 0.35 + 1).
constexpr float ENGINE_SATURATION_KNEE = 0.35f;

// The gain a synthesiser sample is heard through at full volume (the live
// output at volume 1.0, and the rendered file), and the knee of the soft
// clip after it.
constexpr float ENGINE_OUTPUT_GAIN = 1.6f;
constexpr float ENGINE_OUTPUT_KNEE = 0.18f;

// The output stage on x = sample * gain: y = x / (|x| * 0.18 + 1); below -1
// the value is -32767, otherwise min(y, 1) * 32767 truncated toward zero.
// The curve is odd and rises steadily, so the result lies in -32767..32767
// and -32768 never occurs. A value that is not finite (from a volume that is
// not) has no 16-bit value and gives 0, silence. Single-precision arithmetic
// in exactly this order, so both programs give the same values on every
// build.
inline int16_t engine_output_s16(float x) {
  if (!es_isfinite(x)) return 0;
  const float y = x / (es_fabsf(x) * ENGINE_OUTPUT_KNEE + 1.0f);
  if (y < -1.0f) return -32767;
  const float limited = y > 1.0f ? 1.0f : y;
  return static_cast<int16_t>(limited * 32767.0f);
}

// out[k] = engine_output_s16(samples[k] * gain) for k in 0..count, in
// integer arithmetic (engine_mix_soft.cpp): the same values, for processors
// without a floating-point unit, where it takes half the instructions.
void engine_output_s16_soft(int16_t* out, const float* samples, int count, float gain);

// A synthesiser sample at full volume, as the renderer writes it: reaches
// full scale at a sample of about +-0.7622.
inline int16_t engine_sample_s16(float sample) { return engine_output_s16(sample * ENGINE_OUTPUT_GAIN); }

// The inverses, for choosing levels: the synthesiser sample whose full-volume
// output is `level` of full scale (0 <= level < 1), and the mix before the
// synthesiser's saturation that comes out as sample `s` (|s| < 1/0.35).
inline double engine_sample_for_level(double level) {
  return level / (1.0 - double{ENGINE_OUTPUT_KNEE} * level) / double{ENGINE_OUTPUT_GAIN};
}
inline double engine_mix_for_sample(double s) { return s / (1.0 - double{ENGINE_SATURATION_KNEE} * es_fabs(s)); }
