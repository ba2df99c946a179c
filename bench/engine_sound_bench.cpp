// engine_generate_sample against its literal twin, per sample, at steady
// speeds and through a start-up. "x_realtime" is seconds of sound made per
// second of CPU; the ratio of the two forms' ns per sample is the speed-up.
#include <benchmark/benchmark.h>

#include "engine_sound.h"
#include "engine_sound_plain.h"

namespace {

using GenerateFn = float (*)(EngineSound*, float);

EngineSound running_at(float rpm, GenerateFn generate) {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, rpm);
  engine_set_running(&e, 1);
  while (e.state == ENGINE_STARTING) generate(&e, ENGINE_SOUND_DT);
  for (int i = 0; i < 12000; ++i) generate(&e, ENGINE_SOUND_DT);
  return e;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) / SAMPLE_RATE, benchmark::Counter::kIsRate);
}

template <GenerateFn generate>
void BM_steady(benchmark::State& state) {
  EngineSound e = running_at(static_cast<float>(state.range(0)), generate);
  for (auto _ : state) benchmark::DoNotOptimize(generate(&e, ENGINE_SOUND_DT));
  report(state);
}

template <GenerateFn generate>
void BM_startup(benchmark::State& state) {
  EngineSound e;
  engine_init(&e);
  engine_set_running(&e, 1);
  for (auto _ : state) {
    if (e.state != ENGINE_STARTING) {
      engine_init(&e);
      engine_set_running(&e, 1);
    }
    benchmark::DoNotOptimize(generate(&e, ENGINE_SOUND_DT));
  }
  report(state);
}

}  // namespace

BENCHMARK(BM_steady<engine_generate_sample>)->Name("fast/steady_rpm")->Arg(576)->Arg(1000)->Arg(1500)->Arg(2200);
BENCHMARK(BM_steady<plain_engine_generate_sample>)->Name("plain/steady_rpm")->Arg(576)->Arg(1000)->Arg(1500)->Arg(2200);
BENCHMARK(BM_startup<engine_generate_sample>)->Name("fast/startup");
BENCHMARK(BM_startup<plain_engine_generate_sample>)->Name("plain/startup");

BENCHMARK_MAIN();
