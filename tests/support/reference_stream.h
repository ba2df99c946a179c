// SPDX-License-Identifier: MIT
// reference_stream: what the product's 16-bit streams must hold, computed
// here from the synthesiser and a conversion written out independently of
// the product's own copies, so that a fault in either shows as a difference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "engine_banks.h"
#include "vehicle_sound_state.h"

namespace test_support {

// Samples in one buffer of the live output; the state is taken once a buffer.
constexpr size_t BLOCK = 512;

// The 16-bit value of a synthesiser sample at `gain`, from its definition:
// x = sample * gain, y = x / (|x| * 0.18 + 1); above 1 the value is 32767,
// below -1 it is -32767, otherwise y * 32767 truncated toward zero. The live
// output stage (gain volume * 1.6) and the renderer (gain 1.6) both follow it.
int16_t pcm16_oracle(float sample, float gain);

// The state from vehicle_sound_state_init with the engine running: 576 rpm,
// every layer on, sound on, volume 1.0.
VehicleSoundState engine_on_state();

// The stream the live output must produce from a fresh engine: buffer b is
// rendered from `first` for b < switch_block and from `second` after, each
// state pushed into the engine before its buffer as the audio system does,
// at gain volume * 1.6 (0 with the sound off). `banks` are the grain banks
// the engine plays, as engine_set_banks takes them (null: the compiled-in).
std::vector<int16_t> reference_stream(const VehicleSoundState& first, const VehicleSoundState& second,
                                      size_t switch_block, size_t samples,
                                      const GrainRef* const (*banks)[3] = nullptr);
std::vector<int16_t> reference_stream(const VehicleSoundState& state, size_t samples,
                                      const GrainRef* const (*banks)[3] = nullptr);

// A raw capture of signed 16-bit little-endian samples, as ALSA's file plugin
// writes it; empty when the file cannot be read.
std::vector<int16_t> read_samples(const std::filesystem::path& path);

// Index of the first sample where two streams differ, or the shorter length.
size_t first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

}  // namespace test_support
