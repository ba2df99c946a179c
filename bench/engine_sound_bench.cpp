// engine_generate_sample against its literal twin, per sample, at steady
// speeds and through a start-up. "x_realtime" is seconds of sound made per
// second of CPU (printed as a rate, so "10k/s" means ten thousand times real
// time). After the table, the speed-up of each case: the literal form's CPU
// time per sample over the real one's, both from this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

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

namespace {

// The usual console table, remembering each case's CPU time per sample.
class SpeedupReporter : public benchmark::ConsoleReporter {
 public:
  SpeedupReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate) name.resize(name.size() - std::string("_median").size());
      cpu_ns_[name] = run.GetAdjustedCPUTime();
    }
  }

  void print_speedups() const {
    std::printf("\n%-24s %10s %10s %8s\n", "case", "real ns", "plain ns", "speed-up");
    for (const auto& [name, fast] : cpu_ns_) {
      if (name.rfind("fast/", 0) != 0) continue;
      const auto plain = cpu_ns_.find("plain/" + name.substr(5));
      if (plain == cpu_ns_.end()) continue;
      std::printf("%-24s %10.2f %10.2f %7.2fx\n", name.substr(5).c_str(), fast, plain->second,
                  plain->second / fast);
    }
  }

 private:
  std::map<std::string, double> cpu_ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SpeedupReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_speedups();
  benchmark::Shutdown();
  return 0;
}
