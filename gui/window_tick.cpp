// SPDX-License-Identifier: MIT
#include "window_tick.h"

#include <cstdio>

#include "i18n.h"

void window_tick_step(VehicleSoundState* state, const ControlValues* controls,
                      SoundPacket* packet, WorkerCommand* command) {
  state->speed_percent = static_cast<int32_t>(controls->speed_value);
  state->volume = static_cast<float>(controls->volume_value) / 100.0f;
  state->sound_enabled = controls->sound_active ? 1 : 0;
  state->layer_k = controls->layer_k_active ? 1 : 0;
  state->layer_body = controls->layer_body_active ? 1 : 0;
  state->layer_bark = controls->layer_bark_active ? 1 : 0;
  vehicle_sound_state_tick(state, 0.02f);
  vehicle_sound_state_make_packet(state, packet);
  vehicle_sound_state_make_worker_command(state, command, 0);
}

// The formats come from the text table, so the compiler cannot check them
// against the arguments: each argument is cast to the type its conversion
// names (%d int, %.0f double, %u unsigned).

char* window_tick_format_status(char* buffer, size_t size, int language,
                                 const VehicleSoundState* state) {
  std::snprintf(buffer, size, tr(language, TEXT_STATUS_FORMAT), static_cast<int>(state->speed_percent),
                static_cast<double>(state->rpm));
  return buffer;
}

char* window_tick_format_packet(char* buffer, size_t size, int language,
                                 const SoundPacket* packet, const WorkerCommand* command) {
  std::snprintf(buffer, size, tr(language, TEXT_PACKET_FORMAT),
                static_cast<unsigned>(sizeof(WorkerCommand)), static_cast<int>(command->speed_percent),
                static_cast<unsigned>(command->volume_percent), static_cast<unsigned>(packet->rpm));
  return buffer;
}
