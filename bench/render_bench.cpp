// SPDX-License-Identifier: MIT
// What engine_sound_render spends its time on: the whole program, spawned as
// a user runs it, against the synthesis and 16-bit conversion alone, the WAV
// write alone (and a plain in-place write of the same bytes for scale), and
// the bare cost of starting a process. The program's
// "x_synthesis" counter is its run time over the synthesis time measured in
// the same benchmark, so the share of the file write (and of the process
// start) is read off directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine_sound.h"
#include "temp_dir.h"
#include "wav_writer.h"

extern char** environ;

namespace {

constexpr int32_t SAMPLES = 96000;

void render_samples(int16_t* samples) {
  EngineSound engine;
  engine_init(&engine);
  engine_set_rpm(&engine, 576.0f);
  engine_set_running(&engine, 1);
  for (int32_t i = 0; i < SAMPLES; ++i) {
    samples[i] = engine_sample_s16(engine_generate_sample(&engine, ENGINE_SOUND_DT));
  }
}

// A private working directory for the benchmark's files, removed at exit.
const test_support::TempDir& work_dir() {
  static test_support::TempDir dir;
  return dir;
}

// Runs `program` with the benchmark's directory as working directory and its
// standard output on /dev/null; returns its exit status, -1 if it did not run.
int run_in_work_dir(const char* program) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, work_dir().path().c_str());
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

double synthesis_seconds() {
  // Best of a few runs: the floor that the program's own run cannot beat.
  std::vector<int16_t> samples(SAMPLES);
  double best = 1e9;
  for (int run = 0; run < 20; ++run) {
    const auto start = std::chrono::steady_clock::now();
    render_samples(samples.data());
    benchmark::DoNotOptimize(samples.data());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() < best) best = took.count();
  }
  return best;
}

void BM_whole_program(benchmark::State& state) {
  if (work_dir().path().empty()) {
    state.SkipWithError("no working directory");
    return;
  }
  const double synthesis = synthesis_seconds();
  double total = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (run_in_work_dir(ENGINE_SOUND_RENDER_PATH) != 0) {
      state.SkipWithError("engine_sound_render failed");
      return;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    total += took.count();
  }
  state.counters["x_synthesis"] = total / static_cast<double>(state.iterations()) / synthesis;
}

void BM_process_start(benchmark::State& state) {
  for (auto _ : state) {
    if (run_in_work_dir("/bin/true") != 0) {
      state.SkipWithError("/bin/true failed");
      return;
    }
  }
}

void BM_synthesis_and_conversion(benchmark::State& state) {
  std::vector<int16_t> samples(SAMPLES);
  for (auto _ : state) {
    render_samples(samples.data());
    benchmark::DoNotOptimize(samples.data());
    benchmark::ClobberMemory();
  }
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * SAMPLES / SAMPLE_RATE, benchmark::Counter::kIsRate);
}

void BM_wav_write(benchmark::State& state) {
  if (work_dir().path().empty()) {
    state.SkipWithError("no working directory");
    return;
  }
  std::vector<int16_t> samples(SAMPLES);
  render_samples(samples.data());
  const std::string path = (work_dir().path() / "bench.wav").string();
  for (auto _ : state) {
    if (!wav_write_mono16(path.c_str(), samples.data(), SAMPLES, SAMPLE_RATE)) {
      state.SkipWithError("write failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (44 + 2 * SAMPLES));
}

// The same bytes written in place with unchecked stdio calls and no rename:
// the floor that the checked, temporary-file-and-rename write is set against.
void BM_in_place_write(benchmark::State& state) {
  if (work_dir().path().empty()) {
    state.SkipWithError("no working directory");
    return;
  }
  std::vector<int16_t> samples(SAMPLES);
  render_samples(samples.data());
  const std::string path = (work_dir().path() / "in_place.wav").string();
  unsigned char header[44] = {};
  for (auto _ : state) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
      state.SkipWithError("open failed");
      return;
    }
    std::fwrite(header, 1, sizeof header, file);
    std::fwrite(samples.data(), 2, SAMPLES, file);
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (44 + 2 * SAMPLES));
}

}  // namespace

BENCHMARK(BM_whole_program)->Name("render/whole_program")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_process_start)->Name("render/process_start_only")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_synthesis_and_conversion)->Name("render/synthesis_and_conversion")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wav_write)->Name("render/wav_write")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_in_place_write)->Name("render/in_place_write_reference")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
