// SPDX-License-Identifier: MIT
// window_tick: what the window's 20 ms tick computes, without the toolkit.
//
// ABOUT
//   The tick reads its controls, advances the window's VehicleSoundState one
//   step, builds the SoundPacket and the WorkerCommand from it and prints two
//   status lines. Everything here but the reading of the widgets is plain
//   arithmetic and formatting, so it lives apart from the toolkit where a test
//   can run it in-process, without a display. The window's tick_cb reads the
//   widgets into a ControlValues, calls window_tick_step, hands the state to
//   the audio system, then calls the two formatters.
//
// USAGE
//   ControlValues controls = {speed, volume, sound, k, body, bark};
//   SoundPacket packet; WorkerCommand command;
//   window_tick_step(&state, &controls, &packet, &command);
//   char line[160];
//   window_tick_format_status(line, sizeof line, language, &state);
//   window_tick_format_packet(line, sizeof line, language, &packet, &command);
//
// RULES
//   - GUI thread only, like the state it works on; no locks, no allocation.
//   - Callers pass valid pointers; nothing here tests them for null.
#pragma once

#include <cstddef>

#include "vehicle_sound_state.h"

// The widget values as the toolkit reports them: the two scale positions as
// doubles, the four check buttons as 1 (active) or 0.
struct ControlValues {
  double speed_value;   // engine-speed scale, 0..100
  double volume_value;  // volume scale, 0..300
  int sound_active;
  int layer_k_active;
  int layer_body_active;
  int layer_bark_active;
};

// One tick's worth of state work, in this order: speed_percent is the speed
// value truncated toward zero; volume is the volume value narrowed to float,
// then divided by 100 in float; sound_enabled and the three layer flags are
// the check buttons' 0 or 1; engine_running is left alone (the engine button
// owns it). Then one vehicle_sound_state_tick with 0.02 s, the SoundPacket and
// the WorkerCommand (caller byte 0) built from the ticked state.
void window_tick_step(VehicleSoundState* state, const ControlValues* controls,
                      SoundPacket* packet, WorkerCommand* command);

// The first status line: the text TEXT_STATUS_FORMAT of `language` filled with
// speed_percent and rpm (widened to double). The second: TEXT_PACKET_FORMAT
// filled with the command's length (11), its speed byte, its volume byte and
// the packet's rpm. Both write at most `size` bytes into `buffer`, cutting the
// text to fit, always NUL-terminated (for `size` > 0). Return `buffer`.
char* window_tick_format_status(char* buffer, size_t size, int language,
                                 const VehicleSoundState* state);
char* window_tick_format_packet(char* buffer, size_t size, int language,
                                 const SoundPacket* packet, const WorkerCommand* command);
