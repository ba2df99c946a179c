// SPDX-License-Identifier: MIT
// The synthesiser's forms side by side at steady speeds and through a
// start-up: the literal form, the per-sample form engine_generate_sample, and
// the block form engine_generate_block with 512- and 4096-sample blocks on
// each stretch mixer: the direct one that reads the 8-bit grains (mixer 0,
// the microcontrollers'), the four-lane kernels (1) and, where the processor
// has them, the AVX2 ones (2). "x_realtime" is seconds of sound made per second of CPU (printed as a
// rate, so "10k/s" means ten thousand times real time). After the table, each
// case's CPU time per sample and its ratio to the literal form's, all from
// this run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "engine_block.h"
#include "engine_sound.h"
#include "engine_sound_plain.h"

namespace {

using GenerateFn = float (*)(EngineSound*, float);

EngineSound running_at(float rpm) {
  EngineSound e;
  engine_init(&e);
  engine_set_rpm(&e, rpm);
  engine_set_running(&e, 1);
  while (e.state == ENGINE_STARTING) engine_generate_sample(&e, ENGINE_SOUND_DT);
  for (int i = 0; i < 12000; ++i) engine_generate_sample(&e, ENGINE_SOUND_DT);
  return e;
}

void report(benchmark::State& state, int samples_per_iteration) {
  const double samples = static_cast<double>(state.iterations()) * samples_per_iteration;
  state.counters["x_realtime"] = benchmark::Counter(samples / SAMPLE_RATE, benchmark::Counter::kIsRate);
  state.counters["samples"] = samples_per_iteration;
}

template <GenerateFn generate>
void BM_steady(benchmark::State& state) {
  EngineSound e = running_at(static_cast<float>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(generate(&e, ENGINE_SOUND_DT));
  report(state, 1);
}

// Chooses the mixer of the benchmark's last argument, or says why not.
bool use_mixer(benchmark::State& state, int mixer) {
  if (engine_block_use_mixer(mixer)) return true;
  state.SkipWithError("this mixer is not available here");
  return false;
}

// range(0): rpm, range(1): block length, range(2): the mixer.
void BM_steady_block(benchmark::State& state) {
  if (!use_mixer(state, static_cast<int>(state.range(2)))) return;
  EngineSound e = running_at(static_cast<float>(state.range(0)));
  const int length = static_cast<int>(state.range(1));
  std::vector<float> out(static_cast<size_t>(length));
  for (auto _ : state) {
    engine_generate_block(&e, ENGINE_SOUND_DT, out.data(), length);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  report(state, length);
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
  report(state, 1);
}

// range(0): the mixer.
void BM_startup_block(benchmark::State& state) {
  if (!use_mixer(state, static_cast<int>(state.range(0)))) return;
  EngineSound e;
  engine_init(&e);
  engine_set_running(&e, 1);
  float out[512];
  for (auto _ : state) {
    if (e.state != ENGINE_STARTING) {
      engine_init(&e);
      engine_set_running(&e, 1);
    }
    engine_generate_block(&e, ENGINE_SOUND_DT, out, 512);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  report(state, 512);
}

}  // namespace

BENCHMARK(BM_steady<plain_engine_generate_sample>)->Name("literal/steady_rpm")->Arg(576)->Arg(1000)->Arg(1500)->Arg(2200);
BENCHMARK(BM_steady<engine_generate_sample>)->Name("sample/steady_rpm")->Arg(576)->Arg(1000)->Arg(1500)->Arg(2200);
BENCHMARK(BM_steady_block)
    ->Name("block/steady_rpm")
    ->ArgNames({"", "len", "mixer"})
    ->ArgsProduct({{576, 1000, 1500, 2200}, {512, 4096}, {ENGINE_MIX_DIRECT, ENGINE_MIX_LANES4, ENGINE_MIX_LANES8}});
BENCHMARK(BM_startup<plain_engine_generate_sample>)->Name("literal/startup");
BENCHMARK(BM_startup<engine_generate_sample>)->Name("sample/startup");
BENCHMARK(BM_startup_block)
    ->Name("block/startup/len:512")
    ->ArgName("mixer")
    ->Args({ENGINE_MIX_DIRECT})
    ->Args({ENGINE_MIX_LANES4})
    ->Args({ENGINE_MIX_LANES8});

namespace {

// The usual console table, remembering each case's CPU time per sample.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) name.resize(name.size() - std::string("_median").size());
      const auto samples = run.counters.find("samples");
      const double per = samples == run.counters.end() ? 1.0 : samples->second.value;
      if (ns_per_sample_.count(name) == 0) names_.push_back(name);
      ns_per_sample_[name] = run.GetAdjustedCPUTime() / per;
      const std::string what = what_of(name);
      if (std::find(order_.begin(), order_.end(), what) == order_.end()) order_.push_back(what);
    }
  }

  // Each case against the literal form at the same speed (or start-up),
  // grouped by speed in the order the cases ran.
  void print_ratios() const {
    std::printf("\n%-36s %12s %8s\n", "case", "ns/sample", "ratio");
    for (const std::string& what : order_) {
      const auto literal = ns_per_sample_.find("literal/" + what);
      if (literal == ns_per_sample_.end()) continue;
      for (const std::string& name : names_) {
        if (what_of(name) != what) continue;
        const double ns = ns_per_sample_.at(name);
        std::printf("%-36s %12.3f %7.3fx\n", name.c_str(), ns, ns / literal->second);
      }
    }
  }

 private:
  // "block/steady_rpm/576/len:512/mixer:0" -> "steady_rpm/576"
  static std::string what_of(const std::string& name) {
    std::string rest = name.substr(name.find('/') + 1);
    const size_t args = rest.find("/len:");
    return args == std::string::npos ? rest : rest.substr(0, args);
  }

  std::map<std::string, double> ns_per_sample_;
  std::vector<std::string> names_;  // in the order they ran
  std::vector<std::string> order_;  // speeds (and start-up) in the order they ran
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
