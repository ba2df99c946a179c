// SPDX-License-Identifier: MIT
// engine_sound_import's work on 60 s of 44.1 kHz stereo against the 60 s the
// recording lasts: reading (with the checks and the resampling to 12 kHz),
// the firing-rate track, the events and layers, choosing the grains and
// matching their levels, and writing the engine_grains.cpp text. The
// recording is the project's own engine, started and swept 576 -> 2200 ->
// 576 rpm, written as a stereo WAV once before the timing. "share_of_duration"
// is the time of one import over 60 s (the goal: at most 0.025). The preview and
// the report are timed apart: they are extras a user asks for.
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_sound.h"
#include "profile_import.h"

namespace {

constexpr double SECONDS = 60.0;

std::string recording_path() {
  static const std::string path = [] {
    const std::string p = "/tmp/import_bench_" + std::to_string(getpid()) + ".wav";
    EngineSound e;
    engine_init(&e);
    engine_set_running(&e, 1);
    const size_t n = static_cast<size_t>(SECONDS * SAMPLE_RATE);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
      const double t = static_cast<double>(i) / SAMPLE_RATE;
      // Start-up and idle, then 25 s up to 2200 rpm and 25 s back.
      const double rpm = t < 5.0 ? 576.0 : t < 30.0 ? 576.0 + 1624.0 * (t - 5.0) / 25.0
                                                    : 2200.0 - 1624.0 * std::min(1.0, (t - 30.0) / 25.0);
      if (i % 512 == 0) engine_set_rpm(&e, static_cast<float>(rpm));
      x[i] = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)) / 32767.0f;
    }
    const std::vector<float> y = profile_resample(x, SAMPLE_RATE, 44100.0);
    std::vector<float> stereo;
    stereo.reserve(2 * y.size());
    for (float v : y) {
      stereo.push_back(v);
      stereo.push_back(0.9f * v);
    }
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (f != nullptr) {
      sf_write_float(f, stereo.data(), static_cast<sf_count_t>(stereo.size()));
      sf_close(f);
    }
    return p;
  }();
  return path;
}

void BM_import(benchmark::State& state) {
  const std::string in = recording_path();
  const std::string out = in + ".cpp";
  for (auto _ : state) {
    ImportInput input;
    ImportRecording rec;
    ImportProfile profile;
    std::string error;
    if (!import_parse_input(in, &input, &error) || !import_read_recording(input, ImportOptions{}, &rec, &error) ||
        !import_build_profile({rec}, &profile, &error) ||
        !import_write_text(out, import_profile_source(profile), &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::remove(out.c_str());
}

void BM_preview_and_report(benchmark::State& state) {
  const std::string in = recording_path();
  ImportInput input;
  ImportRecording rec;
  ImportProfile profile;
  std::string error;
  if (!import_parse_input(in, &input, &error) || !import_read_recording(input, ImportOptions{}, &rec, &error) ||
      !import_build_profile({rec}, &profile, &error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::string png = in + ".png";
  for (auto _ : state) {
    ImportBanks banks;
    import_make_banks(profile, &banks);
    const std::vector<int16_t> preview = import_render_preview(banks);
    if (!import_write_report(png, {rec}, preview, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  std::remove(png.c_str());
}

}  // namespace

BENCHMARK(BM_import)->Name("import/60s_44k1_stereo")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_preview_and_report)->Name("import/preview_and_report")->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // One import's wall time over the recording's duration, from this run.
  struct Share : benchmark::ConsoleReporter {
    void ReportRuns(const std::vector<Run>& runs) override {
      ConsoleReporter::ReportRuns(runs);
      for (const Run& r : runs) {
        if (r.run_name.str().rfind("import/60s", 0) == 0) {
          const double s = r.GetAdjustedRealTime() / 1000.0;  // milliseconds per iteration
          std::printf("share_of_duration %.4f (%.3f s for %.0f s of recording)\n", s / SECONDS, s, SECONDS);
        }
      }
    }
  } reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::remove(recording_path().c_str());
  benchmark::Shutdown();
  return 0;
}
