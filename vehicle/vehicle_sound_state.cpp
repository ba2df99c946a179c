// SPDX-License-Identifier: MIT
#include "vehicle_sound_state.h"

#include "engine_builtins.h"

namespace {

uint8_t clamp_percent(int32_t percent) {
  if (percent > 100) return 100;
  if (percent < 0) return 0;
  return static_cast<uint8_t>(percent);
}

// volume * 100 + 0.5, truncated, then clamped to 0..100. The float is clamped
// before the conversion as well, so an out-of-range volume never converts an
// unrepresentable value; the result is the same.
uint8_t volume_percent(float volume) {
  const float scaled = volume * 100.0f + 0.5f;
  if (!(scaled < 101.0f)) return 100;
  if (!(scaled > -1.0f)) return 0;
  return clamp_percent(static_cast<int32_t>(scaled));
}

uint16_t rounded_rpm(float rpm) {
  const float scaled = rpm + 0.5f;
  if (!(scaled < 65536.0f)) return 65535;
  if (!(scaled > -1.0f)) return 0;
  const int32_t whole = static_cast<int32_t>(scaled);
  return static_cast<uint16_t>(whole < 0 ? 0 : whole);
}

}  // namespace

void vehicle_sound_state_init(VehicleSoundState* state) {
  if (state == nullptr) return;
  state->speed_percent = 0;
  state->sound_enabled = 1;
  state->engine_running = 0;
  state->layer_k = 1;
  state->layer_body = 1;
  state->layer_bark = 1;
  state->volume = 1.0f;
  state->rpm = 576.0f;
}

VehicleSoundState* vehicle_sound_state_tick(VehicleSoundState* state, float /*dt_seconds*/) {
  if (state == nullptr) return nullptr;
  state->speed_percent = clamp_percent(state->speed_percent);
  // Written so that NaN (which fails every comparison) is clamped too: a NaN
  // volume becomes 0, never a level that reaches the output stage.
  if (!(state->volume >= 0.0f)) state->volume = 0.0f;
  if (state->volume > 3.0f) state->volume = 3.0f;
  // The smoothing keeps a finite rpm finite, but can never leave NaN or an
  // infinity: such a value restarts from idle, as the state begins.
  if (!es_isfinite(state->rpm)) state->rpm = 576.0f;
  const float target = static_cast<float>(state->speed_percent) / 100.0f * 1624.0f + 576.0f;
  state->rpm = (target - state->rpm) * 0.04f + state->rpm;
  return state;
}

void vehicle_sound_state_make_packet(const VehicleSoundState* state, SoundPacket* packet) {
  if (state == nullptr || packet == nullptr) return;
  packet->sound_enabled = state->sound_enabled != 0 ? 1 : 0;
  packet->volume_percent = volume_percent(state->volume);
  packet->rpm = rounded_rpm(state->rpm);
  packet->speed_percent = clamp_percent(state->speed_percent);
}

WorkerCommand* vehicle_sound_state_make_worker_command(const VehicleSoundState* state,
                                                       WorkerCommand* command, int32_t caller_byte) {
  if (state == nullptr || command == nullptr) return command;
  command->fixed_0 = 1;
  command->caller_byte = static_cast<uint8_t>(caller_byte & 0xFF);
  command->fixed_2 = 1;
  command->fixed_4 = 1;
  command->sound_code = state->sound_enabled != 0 ? 2 : 0;
  command->speed_percent = clamp_percent(state->speed_percent);
  command->zero_6_7[0] = 0;
  command->zero_6_7[1] = 0;
  command->zero_9 = 0;
  command->volume_percent = volume_percent(state->volume);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(command);
  uint8_t sum = 0;
  for (int i = 0; i < 10; ++i) sum ^= bytes[i];
  command->checksum = sum;
  return command;
}
