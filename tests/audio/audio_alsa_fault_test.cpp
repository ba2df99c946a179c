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

class AlsaFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  // "default" is the plugin with `fault` (and its fields) at FAULT_AT frames.
  void use_fault(const std::string& fault) {
    capture = dir / "capture.raw";
    write_text(dir / "asound.conf", "pcm_type.es_fault { lib \"" ALSA_FAULT_PLUGIN "\" }\n"
                                    "pcm.!default { type es_fault  capture \"" + capture.string() +
                                        "\"  fired \"" + (dir / "fired").string() + "\"  at " +
                                        std::to_string(FAULT_AT) + "  " + fault + " }\n");
    use_alsa_config(dir / "asound.conf");
  }

  // Plays the engine from its start until the capture holds `samples` and
  // `lines` lines are printed (each at most 20 s); returns what was printed.
  std::vector<std::string> play(size_t samples, size_t lines) {
    StderrToFile printed(dir / "stderr.txt");
    AudioSystem* system = audio_system_create();
    EXPECT_NE(system, nullptr);
    audio_system_set_state(system, &on);
    EXPECT_EQ(audio_system_start(system), 1);
    EXPECT_TRUE(wait_for_samples(capture, samples));
    EXPECT_TRUE(printed.wait_for_lines(lines, std::chrono::seconds(20)));
    audio_system_destroy(system);
    printed.restore();
    return printed.lines();
  }

  TempDir dir;
  fs::path capture;
  const VehicleSoundState on = engine_on_state();
};

// Suspended with the machine and resumed: every sample taken is the engine's
// stream, in order, with nothing lost or repeated at the resume.
TEST_F(AlsaFaultTest, SuspendResumedKeepsTheStreamWhole) {
  use_fault("fault \"suspend\"");
  const std::vector<std::string> lines = play(ENOUGH, 0);
  ASSERT_TRUE(fs::exists(dir / "fired")) << "the stream was never suspended";
  EXPECT_EQ(lines, std::vector<std::string>{});
  const std::vector<int16_t> captured = read_samples(capture);
  ASSERT_GE(captured.size(), ENOUGH);
  EXPECT_EQ(first_difference(captured, reference_stream(on, captured.size())), captured.size());
}

// Four underruns in a row are mended: each time everything written counts
// as played, and writing goes on from the first sample not yet taken.
TEST_F(AlsaFaultTest, UnderrunsUpToTheLimitKeepTheStreamWhole) {
  use_fault("fault \"underruns\"  count 4");
  const std::vector<std::string> lines = play(ENOUGH, 0);
  ASSERT_TRUE(fs::exists(dir / "fired"));
  EXPECT_EQ(lines, std::vector<std::string>{});
  const std::vector<int16_t> captured = read_samples(capture);
  ASSERT_GE(captured.size(), ENOUGH);
  EXPECT_EQ(first_difference(captured, reference_stream(on, captured.size())), captured.size());
}

// A fifth underrun with nothing played since the first is past the limit:
// the output is lost, reopened, and plays on. Up to the fault the stream is
// the engine's.
TEST_F(AlsaFaultTest, UnderrunsPastTheLimitLoseTheOutputUntilItIsReopened) {
  use_fault("fault \"underruns\"  count 5");
  const std::vector<std::string> lines = play(ENOUGH, 2);
  ASSERT_TRUE(fs::exists(dir / "fired"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "audio output lost (ALSA \"default\": Broken pipe); trying again in the background",
                       "audio output back (ALSA \"default\")"}));
  const std::vector<int16_t> captured = read_samples(capture);
  ASSERT_GE(captured.size(), ENOUGH);
  EXPECT_GE(first_difference(captured, reference_stream(on, captured.size())), FAULT_AT);
}

// A hard write error loses the output at once; the reopened output plays on.
TEST_F(AlsaFaultTest, HardWriteErrorLosesTheOutputUntilItIsReopened) {
  use_fault("fault \"write_error\"");
  const std::vector<std::string> lines = play(ENOUGH, 2);
  ASSERT_TRUE(fs::exists(dir / "fired"));
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "audio output lost (ALSA \"default\": Input/output error); trying again in the background",
                       "audio output back (ALSA \"default\")"}));
  const std::vector<int16_t> captured = read_samples(capture);
  ASSERT_GE(captured.size(), ENOUGH);
  EXPECT_GE(first_difference(captured, reference_stream(on, captured.size())), FAULT_AT);
}

}  // namespace
