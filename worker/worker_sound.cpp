// SPDX-License-Identifier: MIT
// The receiving worker: command parser, failsafe and the desktop refill's
// rendering, freestanding.
//
// Real-time rule: render runs on the output's schedule (an I2S or DAC
// interrupt's buffer, a task); nothing here allocates, locks, waits or does
// I/O, and the work is bounded by the bytes and samples asked for.
#include "worker_sound.h"

#include "engine_builtins.h"
#include "engine_profile.h"

namespace {

// Samples rendered per synthesiser call: the desktop's buffer size, so a
// 512-sample render is one call as the refill's is (longer ones are cut
// into pieces, which give the same samples).
constexpr size_t RENDER_PIECE = 512;

// Whether byte `b` may stand at offset i of a valid command (the checksum
// is checked over the whole command).
bool byte_fits(int i, uint8_t b) {
  switch (i) {
    case 0:
    case 2:
    case 4:
      return b == 1;
    case 3:
      return b == 0 || b == 2;
    case 5:
    case 8:
      return b <= 100;
    case 6:
    case 7:
    case 9:
      return b == 0;
    default:  // the caller's byte and the checksum
      return true;
  }
}

// Whether the first `count` bytes may begin a valid command (are one, when
// all eleven are there).
bool may_begin_command(const uint8_t* bytes, int count) {
  uint8_t sum = 0;
  for (int i = 0; i < count; ++i) {
    if (!byte_fits(i, bytes[i])) return false;
    sum = static_cast<uint8_t>(sum ^ bytes[i]);
  }
  return count < WORKER_COMMAND_BYTES || sum == 0;
}

// One tick of the window with the command's settings.
void apply_command(WorkerSound* w, const uint8_t* command) {
  w->state.speed_percent = command[5];
  w->state.sound_enabled = command[3] == 2 ? 1 : 0;
  w->state.volume = static_cast<float>(command[8]) / 100.0f;
  w->state.engine_running = 1;
  vehicle_sound_state_tick(&w->state, 0.02f);
  w->quiet_samples = 0;
}

}  // namespace

void worker_sound_init(WorkerSound* w) {
  es_memset(w, 0, sizeof *w);
  engine_init(&w->engine);
  vehicle_sound_state_init(&w->state);
}

int worker_sound_receive(WorkerSound* w, const uint8_t* bytes, size_t count) {
  int accepted = 0;
  for (size_t n = 0; n < count; ++n) {
    w->pending[w->pending_count++] = bytes[n];
    // The bytes kept always may begin a command: drop from the front until
    // they may again. Only a valid command reaches eleven.
    while (w->pending_count > 0 && !may_begin_command(w->pending, w->pending_count)) {
      for (int i = 1; i < w->pending_count; ++i) w->pending[i - 1] = w->pending[i];
      --w->pending_count;
    }
    if (w->pending_count == WORKER_COMMAND_BYTES) {
      apply_command(w, w->pending);
      w->pending_count = 0;
      ++accepted;
    }
  }
  return accepted;
}

void worker_sound_render(WorkerSound* w, int16_t* out, size_t count) {
  if (count == 0) return;
  if (w->quiet_samples >= WORKER_SILENCE_SAMPLES) w->state.engine_running = 0;
  const VehicleSoundState& s = w->state;
  engine_set_rpm(&w->engine, s.rpm);
  engine_set_running(&w->engine, s.engine_running);
  engine_set_layers(&w->engine, s.layer_k, s.layer_body, s.layer_bark);
  const float gain = s.sound_enabled != 0 ? s.volume * ENGINE_OUTPUT_GAIN : 0.0f;
  float samples[RENDER_PIECE];
  for (size_t done = 0; done < count;) {
    const size_t n = count - done < RENDER_PIECE ? count - done : RENDER_PIECE;
    engine_generate_block(&w->engine, ENGINE_SOUND_DT, samples, static_cast<int>(n));
#if defined(ES_SOFT_FLOAT_MIX)
    engine_output_s16_soft(out + done, samples, static_cast<int>(n), gain);
#else
    for (size_t k = 0; k < n; ++k) out[done + k] = engine_output_s16(samples[k] * gain);
#endif
    done += n;
  }
  const uint32_t room = UINT32_MAX - w->quiet_samples;
  w->quiet_samples += count < room ? static_cast<uint32_t>(count) : room;
}
