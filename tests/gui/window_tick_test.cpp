// SPDX-License-Identifier: MIT
// The window's tick without the toolkit: controls into the state, one step,
// the two packets and the two status lines, for the window's documented cases.
#include "window_tick.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "i18n.h"

namespace {

// In order: speed 0, volume 100, then the check buttons for sound, K, BODY and BARK, all on.
constexpr ControlValues kFreshControls = {0.0, 100.0, 1, 1, 1, 1};

// Inputs of one tick and what must come out of it: the state's fields and both lines. The volume
// control is in per cent, while the expected state volume is a factor, so 37 becomes 0.37.
struct TickCase {
  const char* name;
  ControlValues controls;
  int language;
  int32_t speed_percent;
  float volume;
  float rpm;
  const char* status_line;
  const char* packet_line;
};

// Every case is the first tick after init, with the controls as given.
const TickCase kCases[] = {
    {"fresh start, Czech", kFreshControls, LANGUAGE_CZECH, 0, 1.0f, 576.0f,
     "rychlost: 0 %   otacky: 576 RPM", "ESP-NOW navrh: 11 B | SPEED 0 VOL 100 RPM 576"},
    {"fresh start, English", kFreshControls, LANGUAGE_ENGLISH, 0, 1.0f, 576.0f,
     "speed: 0 %   rpm: 576", "ESP-NOW draft: 11 B | SPEED 0 VOL 100 RPM 576"},
    {"speed 100 moves 4 % towards 2200", {100.0, 100.0, 1, 1, 1, 1}, LANGUAGE_CZECH, 100, 1.0f,
     640.96002197265625f, "rychlost: 100 %   otacky: 641 RPM",
     "ESP-NOW navrh: 11 B | SPEED 100 VOL 100 RPM 641"},
    {"speed 100, English", {100.0, 100.0, 1, 1, 1, 1}, LANGUAGE_ENGLISH, 100, 1.0f,
     640.96002197265625f, "speed: 100 %   rpm: 641", "ESP-NOW draft: 11 B | SPEED 100 VOL 100 RPM 641"},
    {"speed value is truncated", {49.99, 100.0, 1, 1, 1, 1}, LANGUAGE_CZECH, 49, 1.0f,
     // target 1371.76, reached 4 % of the way from 576
     (49.0f / 100.0f * 1624.0f + 576.0f - 576.0f) * 0.04f + 576.0f, "rychlost: 49 %   otacky: 608 RPM",
     "ESP-NOW navrh: 11 B | SPEED 49 VOL 100 RPM 608"},
    {"volume 37", {0.0, 37.0, 1, 1, 1, 1}, LANGUAGE_CZECH, 0, 37.0f / 100.0f, 576.0f,
     "rychlost: 0 %   otacky: 576 RPM", "ESP-NOW navrh: 11 B | SPEED 0 VOL 37 RPM 576"},
    {"volume 0", {0.0, 0.0, 1, 1, 1, 1}, LANGUAGE_CZECH, 0, 0.0f, 576.0f,
     "rychlost: 0 %   otacky: 576 RPM", "ESP-NOW navrh: 11 B | SPEED 0 VOL 0 RPM 576"},
    {"volume 250 is kept, the command shows 100", {0.0, 250.0, 1, 1, 1, 1}, LANGUAGE_CZECH, 0, 2.5f,
     576.0f, "rychlost: 0 %   otacky: 576 RPM", "ESP-NOW navrh: 11 B | SPEED 0 VOL 100 RPM 576"},
    {"volume 300, English", {0.0, 300.0, 1, 1, 1, 1}, LANGUAGE_ENGLISH, 0, 3.0f, 576.0f,
     "speed: 0 %   rpm: 576", "ESP-NOW draft: 11 B | SPEED 0 VOL 100 RPM 576"},
};

// A case prints as its name: the test's name in CTest carries the printed
// parameter, so it must not hold addresses that change from run to run.
void PrintTo(const TickCase& c, std::ostream* out) { *out << c.name; }

// A state as the window starts with it.
VehicleSoundState fresh_state() {
  VehicleSoundState state;
  vehicle_sound_state_init(&state);
  return state;
}

// What one tick builds besides the state.
struct Records {
  SoundPacket packet;
  WorkerCommand command;
};

Records tick(VehicleSoundState* state, const ControlValues& controls) {
  Records r;
  window_tick_step(state, &controls, &r.packet, &r.command);
  return r;
}

// Each row of kCases runs as a test of its own, so one failing row does not hide the others.
class FirstTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(FirstTick, StateAndBothLines) {
  const TickCase& c = GetParam();
  VehicleSoundState state = fresh_state();
  const Records r = tick(&state, c.controls);

  EXPECT_EQ(state.speed_percent, c.speed_percent);
  EXPECT_EQ(state.volume, c.volume);
  EXPECT_EQ(state.rpm, c.rpm);
  EXPECT_EQ(r.command.caller_byte, 0);

  char line[160];
  EXPECT_STREQ(window_tick_format_status(line, sizeof line, c.language, &state), c.status_line);
  EXPECT_STREQ(window_tick_format_packet(line, sizeof line, c.language, &r.packet, &r.command), c.packet_line);
}

// The last argument builds each test's name from the row's name.
INSTANTIATE_TEST_SUITE_P(Cases, FirstTick, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TickCase>& param_info) {
                           std::string n = param_info.param.name;
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "volume 37" becomes "volume_37". Two rows must still differ
                           // after this replacement, because duplicate names are rejected.
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Control settings with the flags they must produce in the state and the records.
struct ButtonCase {
  ControlValues controls;
  int32_t sound_enabled, layer_k, layer_body, layer_bark;
  uint8_t sound_code;  // what the command carries for the sound switch
};

// Each tick copies the four check buttons and leaves the engine request,
// which the engine button owns, as it was; the records follow.
TEST(WindowTick, CheckButtonsSetTheFlagsAndTheEngineRequestIsLeftAlone) {
  const ButtonCase cases[] = {
      {{0.0, 100.0, 0, 0, 1, 0}, 0, 0, 1, 0, 0},
      {{0.0, 100.0, 1, 1, 0, 1}, 1, 1, 0, 1, 2},
  };
  VehicleSoundState state = fresh_state();
  state.engine_running = 1;
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.sound_code);
    const Records r = tick(&state, c.controls);
    EXPECT_EQ(state.sound_enabled, c.sound_enabled);
    EXPECT_EQ(state.layer_k, c.layer_k);
    EXPECT_EQ(state.layer_body, c.layer_body);
    EXPECT_EQ(state.layer_bark, c.layer_bark);
    EXPECT_EQ(state.engine_running, 1);
    EXPECT_EQ(r.packet.sound_enabled, c.sound_enabled);
    EXPECT_EQ(r.command.sound_code, c.sound_code);
  }
}

TEST(WindowTick, SuccessiveTicksKeepMovingTheRpm) {
  VehicleSoundState state = fresh_state();
  const ControlValues full = {100.0, 100.0, 1, 1, 1, 1};
  char line[160];
  tick(&state, full);
  const Records r = tick(&state, full);
  // 640.96 + (2200 - 640.96) * 0.04 = 703.32
  EXPECT_STREQ(window_tick_format_status(line, sizeof line, LANGUAGE_CZECH, &state),
               "rychlost: 100 %   otacky: 703 RPM");
  EXPECT_STREQ(window_tick_format_packet(line, sizeof line, LANGUAGE_CZECH, &r.packet, &r.command),
               "ESP-NOW navrh: 11 B | SPEED 100 VOL 100 RPM 703");
}

TEST(WindowTick, FormattingIsCutToTheBufferAndTerminated) {
  VehicleSoundState state = fresh_state();
  const Records r = tick(&state, kFreshControls);
  char line[12];
  std::memset(line, 'x', sizeof line);
  EXPECT_STREQ(window_tick_format_status(line, 9, LANGUAGE_CZECH, &state), "rychlost");
  EXPECT_EQ(line[9], 'x');  // nothing beyond the given size is written
  std::memset(line, 'x', sizeof line);
  EXPECT_STREQ(window_tick_format_packet(line, 8, LANGUAGE_ENGLISH, &r.packet, &r.command), "ESP-NOW");
  EXPECT_EQ(line[8], 'x');
}

}  // namespace
