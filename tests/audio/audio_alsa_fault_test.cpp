// SPDX-License-Identifier: MIT
// The audio system on the ALSA backend over the tests' own ALSA output
// (alsa_fault_plugin.cpp): paced at 12000 Hz, recording every frame it takes,
// and failing once, at a set point of the stream, the way a real device
// does. What is mended keeps the stream whole and prints nothing; what is
// not loses the output with one line, and the reopened output plays on.
#include <gtest/gtest.h>

#include "audio_backend.h"
#include "audio_test_support.h"

using namespace audio_test;

namespace {

// The fault comes a second into the stream, well before the start-up ends,
// and the capture runs a second past it.
constexpr size_t FAULT_AT = 12000;
constexpr size_t ENOUGH = FAULT_AT + 12000;

// The audio system played from the engine's start on "default": the plugin
// with `fault` (and its fields) at FAULT_AT frames, capturing into a
// directory of its own. Plays until the capture holds `samples` and `lines`
// lines are printed (each at most 20 s).
struct FaultRun {
  TempDir dir;
  std::vector<std::string> lines;
  std::vector<int16_t> captured;
  bool fired = false;

  FaultRun(const std::string& fault, size_t samples, size_t lines_wanted) {
    if (dir.path().empty()) return;
    const fs::path capture = dir / "capture.raw";
    write_text(dir / "asound.conf", "pcm_type.es_fault { lib \"" ALSA_FAULT_PLUGIN "\" }\n"
                                    "pcm.!default { type es_fault  capture \"" + capture.string() +
                                        "\"  fired \"" + (dir / "fired").string() + "\"  at " +
                                        std::to_string(FAULT_AT) + "  " + fault + " }\n");
    use_alsa_config(dir / "asound.conf");
    StderrToFile printed(dir / "stderr.txt");
    AudioSystem* system = audio_system_create();
    const VehicleSoundState on = engine_on_state();
    audio_system_set_state(system, &on);
    EXPECT_EQ(audio_system_start(system), 1);
    EXPECT_TRUE(wait_for_samples(capture, samples));
    EXPECT_TRUE(printed.wait_for_lines(lines_wanted, std::chrono::seconds(20)));
    audio_system_destroy(system);
    printed.restore();
    lines = printed.lines();
    captured = read_samples(capture);
    fired = fs::exists(dir / "fired");
  }
};

// What is mended keeps every sample taken the engine's stream, in order, with
// nothing lost or repeated, and prints nothing: a suspend with the machine,
// resumed where it was; four underruns in a row, after each of which
// everything written counts as played and writing goes on from the first
// sample not yet taken.
TEST(AlsaFaults, MendedFaultsKeepTheStreamWhole) {
  for (const char* fault : {"fault \"suspend\"", "fault \"underruns\"  count 4"}) {
    SCOPED_TRACE(fault);
    FaultRun run(fault, ENOUGH, 0);
    ASSERT_TRUE(run.fired) << "the fault never came";
    EXPECT_EQ(run.lines, std::vector<std::string>{});
    ASSERT_GE(run.captured.size(), ENOUGH);
    EXPECT_EQ(first_difference(run.captured, reference_stream(engine_on_state(), run.captured.size())),
              run.captured.size());
  }
}

// What is not mended loses the output with one line, and the reopened output
// plays on with one more; up to the fault the stream is the engine's. A
// fifth underrun with nothing played since the first is past the limit; a
// hard write error is lost at once.
TEST(AlsaFaults, UnmendedFaultsLoseTheOutputUntilItIsReopened) {
  struct Case {
    const char* fault;
    const char* why;
  };
  const Case cases[] = {
      {"fault \"underruns\"  count 5", "Broken pipe"},
      {"fault \"write_error\"", "Input/output error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    FaultRun run(c.fault, ENOUGH, 2);
    ASSERT_TRUE(run.fired) << "the fault never came";
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             std::string("audio output lost (ALSA \"default\": ") + c.why +
                                 "); trying again in the background",
                             "audio output back (ALSA \"default\")"}));
    ASSERT_GE(run.captured.size(), ENOUGH);
    EXPECT_GE(first_difference(run.captured, reference_stream(engine_on_state(), run.captured.size())), FAULT_AT);
  }
}

}  // namespace
