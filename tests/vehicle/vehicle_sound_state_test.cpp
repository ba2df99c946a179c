// SPDX-License-Identifier: MIT
// The vehicle sound state: init, the per-tick clamps and rpm smoothing, and
// the SoundPacket and WorkerCommand bytes built from it.
#include "vehicle_sound_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

// Leaves the record unset before init, so init must write every field that a case goes on to read.
// Cases then overwrite the fields they are about.
VehicleSoundState initial_state() {
  VehicleSoundState state;
  vehicle_sound_state_init(&state);
  return state;
}

// Hands the builder an unfilled packet, so a field the builder skipped would hold an indeterminate
// value here. The byte tests fill the packet with 0xEE themselves instead.
SoundPacket packet_of(const VehicleSoundState& state) {
  SoundPacket packet;
  vehicle_sound_state_make_packet(&state, &packet);
  return packet;
}

// A raw byte comparison is sound because eight four-byte fields at offsets 0 to 28 leave no
// padding. A field that brought padding in would add bytes with no defined value. It is also
// stricter than comparing floats: 0.0f and -0.0f differ here.
bool same_bytes(const VehicleSoundState& a, const VehicleSoundState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

std::vector<uint8_t> packet_bytes(const SoundPacket& packet) {
  // Offsets 0, 1, 2-3 and 4 as laid down; the record is never sent, so only
  // its five content bytes are compared.
  const auto* raw = reinterpret_cast<const uint8_t*>(&packet);
  // The rpm is taken in memory order, low byte first on a little-endian machine: 576 is 0x0240 and
  // gives 0x40, 0x02.
  return {raw[offsetof(SoundPacket, sound_enabled)], raw[offsetof(SoundPacket, volume_percent)],
          raw[offsetof(SoundPacket, rpm)], raw[offsetof(SoundPacket, rpm) + 1],
          raw[offsetof(SoundPacket, speed_percent)]};
}

// Copies the whole record, so comparing with an eleven-byte vector also pins its size; padding
// would make the lengths differ.
std::vector<uint8_t> command_bytes(const WorkerCommand& command) {
  const auto* raw = reinterpret_cast<const uint8_t*>(&command);
  return std::vector<uint8_t>(raw, raw + sizeof command);
}

TEST(VehicleSoundStateInit, SetsTheStartValues) {
  VehicleSoundState state;
  // The 0xA5 fill makes a field that init forgets stand out. Without it, a field expected to be 0
  // could pass on leftover zero memory.
  std::memset(&state, 0xA5, sizeof state);
  vehicle_sound_state_init(&state);
  EXPECT_EQ(state.speed_percent, 0);
  EXPECT_EQ(state.sound_enabled, 1);
  EXPECT_EQ(state.engine_running, 0);
  EXPECT_EQ(state.layer_k, 1);
  EXPECT_EQ(state.layer_body, 1);
  EXPECT_EQ(state.layer_bark, 1);
  EXPECT_EQ(state.volume, 1.0f);
  EXPECT_EQ(state.rpm, 576.0f);
}

// Holds both records to fixed offsets, which same_bytes and packet_bytes rely on. Reordering
// fields or changing a width fails here first.
TEST(VehicleSoundStateLayout, EightFieldsInOrder) {
  EXPECT_EQ(offsetof(VehicleSoundState, speed_percent), 0u);
  EXPECT_EQ(offsetof(VehicleSoundState, sound_enabled), 4u);
  EXPECT_EQ(offsetof(VehicleSoundState, engine_running), 8u);
  EXPECT_EQ(offsetof(VehicleSoundState, layer_k), 12u);
  EXPECT_EQ(offsetof(VehicleSoundState, layer_body), 16u);
  EXPECT_EQ(offsetof(VehicleSoundState, layer_bark), 20u);
  EXPECT_EQ(offsetof(VehicleSoundState, volume), 24u);
  EXPECT_EQ(offsetof(VehicleSoundState, rpm), 28u);
  EXPECT_EQ(offsetof(SoundPacket, sound_enabled), 0u);
  EXPECT_EQ(offsetof(SoundPacket, volume_percent), 1u);
  EXPECT_EQ(offsetof(SoundPacket, rpm), 2u);
  EXPECT_EQ(offsetof(SoundPacket, speed_percent), 4u);
}

TEST(VehicleSoundStateNull, NullRecordsAreLeftAlone) {
  // No value to check: this call passes by returning, as does the make_packet call with a null
  // packet below.
  vehicle_sound_state_init(nullptr);
  EXPECT_EQ(vehicle_sound_state_tick(nullptr, 0.02f), nullptr);

  const VehicleSoundState state = initial_state();
  SoundPacket packet;
  // A known fill lets the comparison with the earlier copy reveal any write made despite the null
  // state.
  std::memset(&packet, 0xEE, sizeof packet);
  const SoundPacket packet_before = packet;
  vehicle_sound_state_make_packet(nullptr, &packet);
  EXPECT_EQ(std::memcmp(&packet, &packet_before, sizeof packet), 0);
  vehicle_sound_state_make_packet(&state, nullptr);

  WorkerCommand command;
  std::memset(&command, 0xEE, sizeof command);
  // The builder returns its command argument even when the state is null, so a non-null result
  // does not mean that the command was filled in.
  EXPECT_EQ(vehicle_sound_state_make_worker_command(nullptr, &command, 0), &command);
  EXPECT_EQ(command_bytes(command), std::vector<uint8_t>(11, 0xEE));
  EXPECT_EQ(vehicle_sound_state_make_worker_command(&state, nullptr, 0), nullptr);
  EXPECT_EQ(vehicle_sound_state_make_worker_command(nullptr, nullptr, 0), nullptr);
}

// Values put into the state before a single tick, and those it must hold after it.
struct ClampCase {
  int32_t speed_in;
  float volume_in;
  int32_t speed_out;
  float volume_out;
};

TEST(VehicleSoundStateTick, ClampsSpeedAndVolume) {
  // Covers both limits, values just past them and the int32_t extremes. The lowest is spelled
  // -2147483647 - 1 because 2147483648 does not fit an int, so it cannot be negated as one.
  const ClampCase cases[] = {
      {150, 3.5f, 100, 3.0f}, {-5, -0.2f, 0, 0.0f},   {100, 3.0f, 100, 3.0f},
      {0, 0.0f, 0, 0.0f},     {101, 3.0001f, 100, 3.0f}, {-2147483647 - 1, -1000.0f, 0, 0.0f},
      {2147483647, 1000.0f, 100, 3.0f}, {37, 0.37f, 37, 0.37f},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.speed_in);
    VehicleSoundState state = initial_state();
    state.speed_percent = c.speed_in;
    state.volume = c.volume_in;
    EXPECT_EQ(vehicle_sound_state_tick(&state, 0.02f), &state);
    EXPECT_EQ(state.speed_percent, c.speed_out);
    EXPECT_EQ(state.volume, c.volume_out);
  }
}

// Odd values such as 7 and -3 must survive a tick unnormalised. Reducing sound_enabled to 0 or 1
// is left to the packet builder, as the byte examples below show.
TEST(VehicleSoundStateTick, LeavesTheFlagsAsTheyAre) {
  VehicleSoundState state = initial_state();
  state.sound_enabled = 7;
  state.engine_running = 1;
  state.layer_k = 0;
  state.layer_body = -3;
  state.layer_bark = 0;
  vehicle_sound_state_tick(&state, 0.02f);
  EXPECT_EQ(state.sound_enabled, 7);
  EXPECT_EQ(state.engine_running, 1);
  EXPECT_EQ(state.layer_k, 0);
  EXPECT_EQ(state.layer_body, -3);
  EXPECT_EQ(state.layer_bark, 0);
}

struct SmoothingCase {
  int32_t speed_percent;
  float start_rpm;
  int ticks;
  float rpm;  // after `ticks` ticks, in single precision exactly
};

// GoogleTest's PrintToString finds this operator through the type's namespace; without it a
// failing case would be traced as a dump of raw bytes.
std::ostream& operator<<(std::ostream& out, const SmoothingCase& c) {
  return out << c.speed_percent << " % from " << c.start_rpm << " after " << c.ticks << " ticks";
}

TEST(VehicleSoundStateTick, RpmApproachesTheTargetInFourPercentSteps) {
  // The target is 576 + 16.24 rpm per percent. At 100 % it is 2200, so one tick adds 4 % of 1624,
  // giving 640.96; at 50 % it is 1388 and the tick adds 4 % of 812, giving 608.48.
  const SmoothingCase cases[] = {
      {100, 576.0f, 1, 640.96002197265625f},
      {50, 576.0f, 1, 608.47998046875f},
      {0, 576.0f, 1, 576.0f},
      {0, 576.0f, 1000, 576.0f},
      {100, 576.0f, 320, 2199.9970703125f},
      {0, 2200.0f, 354, 576.000732421875f},
      {150, 576.0f, 1, 640.96002197265625f},  // clamped to 100 % first
  };
  for (const SmoothingCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VehicleSoundState state = initial_state();
    state.speed_percent = c.speed_percent;
    state.rpm = c.start_rpm;
    for (int i = 0; i < c.ticks; ++i) vehicle_sound_state_tick(&state, 0.02f);
    EXPECT_EQ(state.rpm, c.rpm);
  }
}

// Both resting values lie twelve float steps from their target: 12/4096 below 2200 and 12/16384
// above 576. Four percent of that is 0.48 of a step, which rounds away, so the rpm never reaches
// the target itself.
TEST(VehicleSoundStateTick, ApproachStopsWhereFourPercentNoLongerMovesIt) {
  // The 320th tick up and the 354th tick down are the first to reach the
  // resting value; the tick before is still short of it, and later ticks
  // leave it there.
  const SmoothingCase ends[] = {
      {100, 576.0f, 320, 2199.9970703125f},
      {0, 2200.0f, 354, 576.000732421875f},
  };
  for (const SmoothingCase& c : ends) {
    SCOPED_TRACE(::testing::PrintToString(c));
    VehicleSoundState state = initial_state();
    state.speed_percent = c.speed_percent;
    state.rpm = c.start_rpm;
    // Counts from 1 and so runs one tick fewer than c.ticks, 319 for the first case, leaving the
    // deciding tick to the call after the check.
    for (int i = 1; i < c.ticks; ++i) vehicle_sound_state_tick(&state, 0.02f);
    EXPECT_NE(state.rpm, c.rpm);
    vehicle_sound_state_tick(&state, 0.02f);
    EXPECT_EQ(state.rpm, c.rpm);
    for (int i = 0; i < 500; ++i) vehicle_sound_state_tick(&state, 0.02f);
    EXPECT_EQ(state.rpm, c.rpm);
  }
}

TEST(VehicleSoundStateTick, RpmNeverOvershootsOnTheWay) {
  for (const int32_t speed : {0, 13, 50, 87, 100}) {
    SCOPED_TRACE(speed);
    // Repeats the target formula in single precision: 13 % gives about 787.12 rpm.
    const float target = static_cast<float>(speed) / 100.0f * 1624.0f + 576.0f;
    for (const float start : {576.0f, 2200.0f}) {
      VehicleSoundState state = initial_state();
      state.speed_percent = speed;
      state.rpm = start;
      float previous = start;
      for (int i = 0; i < 600; ++i) {
        vehicle_sound_state_tick(&state, 0.02f);
        // Less-or-equal, since the distance stops shrinking at the resting value and stays 0 when
        // the start is the target.
        ASSERT_LE(std::fabs(target - state.rpm), std::fabs(target - previous)) << "tick " << i;
        // The starting side picks the direction of the check: from below the rpm may not pass
        // above the target, from above not below it.
        ASSERT_TRUE(start <= target ? state.rpm <= target : state.rpm >= target) << "tick " << i;
        previous = state.rpm;
      }
    }
  }
}

TEST(VehicleSoundStateTick, TheTimeArgumentHasNoEffect) {
  for (const float dt : {1.0f, 0.0f, -5.0f, 1e30f}) {
    SCOPED_TRACE(dt);
    VehicleSoundState reference = initial_state();
    VehicleSoundState state = initial_state();
    // Speed 73 keeps the rpm moving and volume 4.0 triggers the clamp, so both kinds of change are
    // compared under each time value.
    reference.speed_percent = state.speed_percent = 73;
    reference.volume = state.volume = 4.0f;
    for (int i = 0; i < 5; ++i) {
      vehicle_sound_state_tick(&reference, 0.02f);
      vehicle_sound_state_tick(&state, dt);
      ASSERT_TRUE(same_bytes(reference, state)) << "tick " << i;
    }
  }
}

// Inputs go straight into the state with no tick, so the builders see them unclamped. `packet`
// holds the five content bytes, `command` all eleven.
struct PacketCase {
  const char* what;
  int32_t speed_percent;
  int32_t sound_enabled;
  float volume;
  float rpm;
  int32_t caller;
  std::vector<uint8_t> packet;
  std::vector<uint8_t> command;
};

TEST(VehicleSoundStatePackets, BytesOfTheDocumentedExamples) {
  // The last command byte is the XOR of the ten before it. After init, 01, 01, 02, 01 and 64 give
  // 0x67; caller -1 adds 0xFF and makes it 0x98. Caller 258 is 0x0102 and leaves 0x02.
  const PacketCase cases[] = {
      {"after init", 0, 1, 1.0f, 576.0f, 0,
       {0x01, 0x64, 0x40, 0x02, 0x00},
       {0x01, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x67}},
      {"full speed, sound off, loud, caller 258", 100, 0, 3.0f, 2199.9970703125f, 258,
       {0x00, 0x64, 0x98, 0x08, 0x64},
       {0x01, 0x02, 0x01, 0x00, 0x01, 0x64, 0x00, 0x00, 0x64, 0x00, 0x03}},
      {"half speed, half volume", 50, 1, 0.5f, 576.0f, 0,
       {0x01, 0x32, 0x40, 0x02, 0x32},
       {0x01, 0x00, 0x01, 0x02, 0x01, 0x32, 0x00, 0x00, 0x32, 0x00, 0x03}},
      {"sound_enabled 7 counts as on", 0, 7, 1.0f, 576.0f, 0,
       {0x01, 0x64, 0x40, 0x02, 0x00},
       {0x01, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x67}},
      {"caller -1 keeps its low byte", 0, 1, 1.0f, 576.0f, -1,
       {0x01, 0x64, 0x40, 0x02, 0x00},
       {0x01, 0xFF, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x98}},
      {"caller 256 keeps its low byte", 0, 1, 1.0f, 576.0f, 256,
       {0x01, 0x64, 0x40, 0x02, 0x00},
       {0x01, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x67}},
      {"speed 150 without a tick", 150, 1, 1.0f, 576.0f, 0,
       {0x01, 0x64, 0x40, 0x02, 0x64},
       {0x01, 0x00, 0x01, 0x02, 0x01, 0x64, 0x00, 0x00, 0x64, 0x00, 0x03}},
      {"speed -5 without a tick", -5, 1, 1.0f, 576.0f, 0,
       {0x01, 0x64, 0x40, 0x02, 0x00},
       {0x01, 0x00, 0x01, 0x02, 0x01, 0x00, 0x00, 0x00, 0x64, 0x00, 0x67}},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.what);
    VehicleSoundState state = initial_state();
    state.speed_percent = c.speed_percent;
    state.sound_enabled = c.sound_enabled;
    state.volume = c.volume;
    state.rpm = c.rpm;
    const VehicleSoundState before = state;

    SoundPacket packet;
    // Filled beforehand so that a byte the builder fails to write shows up as 0xEE.
    std::memset(&packet, 0xEE, sizeof packet);
    vehicle_sound_state_make_packet(&state, &packet);
    EXPECT_EQ(packet_bytes(packet), c.packet);

    WorkerCommand command;
    std::memset(&command, 0xEE, sizeof command);
    EXPECT_EQ(vehicle_sound_state_make_worker_command(&state, &command, c.caller), &command);
    const std::vector<uint8_t> bytes = command_bytes(command);
    EXPECT_EQ(bytes, c.command);
    // Checks the checksum rule apart from the table, so a mistyped expected row cannot hide a
    // broken checksum.
    uint8_t all = 0;
    for (const uint8_t b : bytes) all ^= b;
    EXPECT_EQ(all, 0) << "the checksum makes the XOR of all eleven bytes 0";

    EXPECT_TRUE(same_bytes(state, before)) << "the builders leave the state alone";
  }
}

struct RpmCase {
  float rpm;
  uint16_t rounded;
};

TEST(VehicleSoundStatePackets, RpmIsRoundedAndClamped) {
  // Halves go up, 576.5 to 577. Limits must apply before the conversion to 16 bits: 70000 would
  // otherwise wrap to 4464, and converting 1e30f to an integer is undefined.
  const RpmCase cases[] = {
      {640.96f, 641},   {1387.9985f, 1388}, {576.0f, 576},     {576.49f, 576},
      {576.5f, 577},    {0.0f, 0},          {-0.4f, 0},        {-0.6f, 0},
      {-100.0f, 0},     {65534.6f, 65535},  {65535.0f, 65535}, {70000.0f, 65535},
      {1e30f, 65535},   {-1e30f, 0},
  };
  for (const RpmCase& c : cases) {
    SCOPED_TRACE(c.rpm);
    VehicleSoundState state = initial_state();
    state.rpm = c.rpm;
    EXPECT_EQ(packet_of(state).rpm, c.rounded);
  }
}

struct VolumeCase {
  float volume;
  uint8_t percent;
};

TEST(VehicleSoundStatePackets, VolumeIsRoundedAndSaturatesAtOneHundred) {
  // Rounded percent: 0.994 gives 99 and 0.996 gives 100. The state allows volumes up to 3.0, but
  // anything from 1.0 up reads as 100 in both records.
  const VolumeCase cases[] = {
      {0.0f, 0},    {0.5f, 50},    {1.5f, 100},  {1.0f, 100}, {3.0f, 100}, {0.37f, 37},
      {0.994f, 99}, {0.996f, 100}, {-0.004f, 0}, {-2.0f, 0},  {1e30f, 100}, {-1e30f, 0},
  };
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.volume);
    VehicleSoundState state = initial_state();
    state.volume = c.volume;
    WorkerCommand command;
    vehicle_sound_state_make_worker_command(&state, &command, 0);
    // Both builders are held to the same figure, so a change to the rounding in one has to be made
    // in the other.
    EXPECT_EQ(packet_of(state).volume_percent, c.percent);
    EXPECT_EQ(command.volume_percent, c.percent);
  }
}

}  // namespace
