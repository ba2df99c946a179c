// SPDX-License-Identifier: MIT
// audio_system_fill_buffer against the time one buffer lasts on the device
// (512 samples at 12000 Hz, 42.67 ms). "share_ppm" is the share of that time
// one refill takes, in millionths (1e6 would use the whole budget); the rest
// of the audio thread's budget goes to the device calls and its pauses.
#include <benchmark/benchmark.h>

#include <chrono>

#include "audio_backend_private.h"

namespace {

constexpr double BUFFER_SECONDS = static_cast<double>(AUDIO_BUFFER_SAMPLES) / SAMPLE_RATE;

AudioSystem* running_system(float rpm, int sound_enabled) {
  AudioSystem* system = audio_system_create();
  VehicleSoundState state;
  vehicle_sound_state_init(&state);
  state.engine_running = 1;
  state.sound_enabled = sound_enabled;
  state.rpm = rpm;
  audio_system_set_state(system, &state);
  // Past the 2.6 s start-up, into the steady running sound.
  for (int b = 0; b < 80; ++b) audio_system_fill_buffer(system, b % AUDIO_BUFFER_COUNT);
  return system;
}

// The library's own counters print an inverted rate with a unit, so the
// share is taken from a clock kept alongside (two clock reads per refill,
// about 1 % of it).
struct ShareClock {
  std::chrono::steady_clock::duration total{};
  void report(benchmark::State& state) const {
    double seconds = std::chrono::duration<double>(total).count();
    state.counters["share_ppm"] =
        1e6 * seconds / static_cast<double>(state.iterations()) / BUFFER_SECONDS;
  }
};

void timed_fill(ShareClock& clock, AudioSystem* system, int i) {
  auto t0 = std::chrono::steady_clock::now();
  audio_system_fill_buffer(system, i);
  clock.total += std::chrono::steady_clock::now() - t0;
}

// Arguments: rpm and the sound switch. Sound off renders the same engine work
// and stores zeros.
void BM_fill_buffer(benchmark::State& state) {
  AudioSystem* system = running_system(static_cast<float>(state.range(0)), static_cast<int>(state.range(1)));
  ShareClock clock;
  int i = 0;
  for (auto _ : state) {
    timed_fill(clock, system, i);
    benchmark::DoNotOptimize(system->buffers[i][0]);
    i = (i + 1) % AUDIO_BUFFER_COUNT;
  }
  clock.report(state);
  audio_system_destroy(system);
}
BENCHMARK(BM_fill_buffer)
    ->ArgNames({"rpm", "sound"})
    ->Args({576, 1})
    ->Args({1388, 1})
    ->Args({2200, 1})
    ->Args({1388, 0})
    ->Unit(benchmark::kMicrosecond);

// Start-up: the buffers rendered during the first 2.6 s after a start.
void BM_fill_buffer_startup(benchmark::State& state) {
  AudioSystem* system = audio_system_create();
  VehicleSoundState on;
  vehicle_sound_state_init(&on);
  VehicleSoundState off = on;
  on.engine_running = 1;
  ShareClock clock;
  int i = 0;
  int blocks = 0;
  for (auto _ : state) {
    if (blocks == 0) {
      state.PauseTiming();
      audio_system_set_state(system, &off);
      audio_system_fill_buffer(system, 0);
      audio_system_set_state(system, &on);
      state.ResumeTiming();
    }
    timed_fill(clock, system, i);
    benchmark::DoNotOptimize(system->buffers[i][0]);
    i = (i + 1) % AUDIO_BUFFER_COUNT;
    blocks = (blocks + 1) % 60;  // 60 buffers = 2.56 s
  }
  clock.report(state);
  audio_system_destroy(system);
}
BENCHMARK(BM_fill_buffer_startup)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
