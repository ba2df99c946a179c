// SPDX-License-Identifier: MIT
// vehicle_sound_state: the control state of the vehicle's sound and the two
// control records built from it.
//
// ABOUT
//   VehicleSoundState is what the window edits (speed setting, sound switch,
//   engine request, layer switches, volume) plus one derived value, the
//   smoothed engine speed. It is a plain value of eight 32-bit fields, shared
//   between threads only as a whole copy, never by pointer.
//
//   Every tick moves `rpm` 4 % of the way towards the speed the setting asks
//   for (576 rpm at 0 %, 2200 rpm at 100 %). From the state the module builds a
//   SoundPacket (status) and the 11-byte WorkerCommand with an XOR checksum,
//   the draft of a command for a receiving worker; nothing here sends it.
//
// USAGE
//   VehicleSoundState state;
//   vehicle_sound_state_init(&state);
//   every 20 ms: write the controls into `state`, then
//     vehicle_sound_state_tick(&state, 0.02f);
//     vehicle_sound_state_make_packet(&state, &packet);
//     vehicle_sound_state_make_worker_command(&state, &command, 0);
//
// RULES
//   - Every function accepts null records and then writes nothing; functions
//     that return a pointer return the record they work on or fill (null too).
//   - No locks and no shared data: any thread may call these functions on
//     records it owns. The window ticks its record on its main thread; the
//     audio side only ever holds whole copies.
//   - Nothing allocates, fails or blocks.
#pragma once

#include <stdint.h>

struct VehicleSoundState {
  int32_t speed_percent;  // speed setting, 0..100 after each tick
  int32_t sound_enabled;  // flags: non-zero means on
  int32_t engine_running;
  int32_t layer_k;
  int32_t layer_body;
  int32_t layer_bark;
  float volume;           // 1.0 is 100 %, 0..3 after each tick
  float rpm;              // smoothed engine speed
};

// Status record. Five bytes of content; `rpm` is in the machine's own byte
// order (a plain uint16_t, little-endian on most hosts, big-endian on s390x).
struct SoundPacket {
  uint8_t sound_enabled;   // 1 or 0
  uint8_t volume_percent;  // 0..100
  uint16_t rpm;            // rounded rpm, 0..65535
  uint8_t speed_percent;   // 0..100
};

// The 11-byte command draft; byte 10 is the XOR of bytes 0..9.
struct WorkerCommand {
  uint8_t fixed_0;         // 1
  uint8_t caller_byte;     // low 8 bits of the builder's third argument
  uint8_t fixed_2;         // 1
  uint8_t sound_code;      // 2 with sound on, else 0
  uint8_t fixed_4;         // 1
  uint8_t speed_percent;   // 0..100
  uint8_t zero_6_7[2];
  uint8_t volume_percent;  // 0..100, as in the SoundPacket
  uint8_t zero_9;
  uint8_t checksum;
};
static_assert(sizeof(WorkerCommand) == 11, "the command is eleven bytes without padding");
static_assert(sizeof(VehicleSoundState) == 32, "eight 32-bit fields");

// Speed 0, sound on, engine off, all layers on, volume 1.0, rpm 576.
void vehicle_sound_state_init(VehicleSoundState* state);

// One fixed smoothing step (the time argument is not used): clamps
// speed_percent to 0..100 and volume to 0..3 (a NaN volume to 0), then
// rpm = (target - rpm) * 0.04 + rpm with target = speed_percent / 100 * 1624 + 576,
// starting from 576 when rpm is NaN or infinite. So rpm and volume are
// finite after every tick, whatever the fields held. Returns `state`.
VehicleSoundState* vehicle_sound_state_tick(VehicleSoundState* state, float dt_seconds);

// Fills the SoundPacket from the state, which is left unchanged; writes
// nothing when either pointer is null. sound_enabled is 1 for any non-zero
// flag; volume_percent is volume * 100 + 0.5 truncated, then clamped to
// 0..100 (so it saturates at 100 from a volume of about 0.995 up); rpm is
// rpm + 0.5 truncated, clamped to 0..65535; speed_percent is clamped to
// 0..100 without relying on a preceding tick.
void vehicle_sound_state_make_packet(const VehicleSoundState* state, SoundPacket* packet);

// Fills all eleven bytes from the state, checksum last: 1, the low 8 bits of
// `caller_byte`, 1, sound code (2 on, 0 off), 1, speed_percent, 0, 0,
// volume_percent, 0, and the XOR of those ten, so that all eleven XOR to 0.
// speed_percent and volume_percent are the SoundPacket's. Writes nothing when
// either pointer is null. Returns `command` in every case.
WorkerCommand* vehicle_sound_state_make_worker_command(const VehicleSoundState* state,
                                                       WorkerCommand* command, int32_t caller_byte);
