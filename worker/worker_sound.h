// SPDX-License-Identifier: MIT
// worker_sound: the receiving worker. The engine's sound made on the
// vehicle's own microcontroller from nothing but the 11-byte WorkerCommand
// the window drafts, giving the same samples as the desktop.
//
// ABOUT
//   A WorkerSound holds its own VehicleSoundState and EngineSound, the bytes
//   of a command still arriving and a count of the samples rendered since
//   the last command. Bytes from the radio or a UART go to
//   worker_sound_receive in whatever pieces they come; every valid command
//   found in them is one 20 ms tick of the window. Sound is pulled from
//   worker_sound_render in blocks for the DAC or I2S output, at 12000
//   samples per second, mono, signed 16-bit.
//
//   Rendering a block is exactly what the desktop's audio refill does for a
//   buffer of that many samples (audio/audio_backend.cpp): the seven fields
//   of the state into the synthesiser, the block form, and the output stage
//   (engine_output_s16) with gain volume * 1.6 (0 with the sound off). So a worker fed the
//   commands of a run of the window, and rendered in 512-sample calls, gives
//   the samples the desktop plays for the same states buffer by buffer.
//
// USAGE
//   static WorkerSound worker;            // about 0.8 KiB; no heap
//   worker_sound_init(&worker);
//   on bytes from the radio:  worker_sound_receive(&worker, bytes, count);
//   when the output wants more:  worker_sound_render(&worker, block, 512);
//
// THE COMMAND
//   Eleven bytes: 1, any byte, 1, sound code, 1, speed percent, 0, 0,
//   volume percent, 0, checksum. A command is valid when its fixed bytes
//   are 1, 1, 1, its zero bytes are 0, its sound code is 0 (off) or 2 (on),
//   both percentages are at most 100 and all eleven bytes XOR to 0. Anything
//   else is skipped one byte at a time, so junk, cut-off and corrupted
//   commands are never accepted and the next valid command is found after
//   them.
//
//   Each accepted command is one tick of the window: its speed percent, its
//   sound switch (code 2 is on) and its volume (percent / 100) go into the
//   worker's state, the engine request is on, then vehicle_sound_state_tick
//   moves the smoothed rpm one step towards the speed. All three layers are
//   always on. The command carries no engine start or stop and no volume
//   above 100 %.
//
// THE FAILSAFE
//   The engine starts (its 2.6 s start-up) at the first accepted command and
//   runs while commands arrive. A render call that begins when 6000 or more
//   samples (0.5 s) have been rendered since the last accepted command
//   stops it (its normal 2.2 s run-down), as a radio receiver's failsafe
//   does when the transmitter falls silent; the next accepted command
//   starts it again. Before the first command the worker renders silence.
//
// RULES
//   - No function checks its record pointer: pass a record set up by
//     worker_sound_init. A null `bytes` or `out` is allowed with count 0.
//   - One record is used by one thread (or one interrupt level) at a time:
//     if bytes arrive in an interrupt, queue them and call receive from the
//     same context as render, or mask the interrupt around each call.
//   - Real-time safe: nothing allocates, locks, waits or does I/O; the work
//     is bounded by the count given.
//   - Freestanding: builds with no C++ standard library and no heap.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "engine_sound.h"
#include "vehicle_sound_state.h"

// Bytes in one command.
constexpr int WORKER_COMMAND_BYTES = 11;

// Samples (0.5 s) after the last accepted command from which the next render
// call stops the engine.
constexpr uint32_t WORKER_SILENCE_SAMPLES = 6000;

struct WorkerSound {
  EngineSound engine;
  VehicleSoundState state;       // as the window's, built from the commands
  uint32_t quiet_samples;        // rendered since the last accepted command (saturates)
  uint8_t pending[WORKER_COMMAND_BYTES];  // bytes of a command still arriving
  uint8_t pending_count;         // 0..10 between calls
};

// Engine off, nothing received, every layer on, the state as
// vehicle_sound_state_init leaves it.
void worker_sound_init(WorkerSound* w);

// Takes `count` received bytes (any split of the stream, junk included) and
// returns how many valid commands they completed; each one is applied as a
// tick (see THE COMMAND). Bytes that may begin a command are kept for the
// next call.
int worker_sound_receive(WorkerSound* w, const uint8_t* bytes, size_t count);

// Renders `count` samples for the state as it stands (see THE FAILSAFE), in
// the desktop refill's way; count 0 does nothing.
void worker_sound_render(WorkerSound* w, int16_t* out, size_t count);
