// SPDX-License-Identifier: MIT
// worker_drive: a run of the window turned into what a receiving worker gets,
// buffer by buffer, made with the project's own vehicle code.
//
// ABOUT
//   The window's state is ticked every 240 samples (20 ms) through a script
//   of settings: a start, a rise to full speed and back, volume changes, the
//   sound switched off and on, radio silence long enough for the failsafe
//   (once briefly, once into a full run-down). Each tick that is sent
//   becomes the WorkerCommand the window drafts, among random junk bytes,
//   corrupted copies (one byte changed) and cut-off copies of it.
//
//   For every 512-sample buffer the drive holds the bytes that arrive before
//   it, how many valid commands they hold, and the state the desktop's audio
//   system would render that buffer from: the window's state after the last
//   tick sent, with the engine request on while commands arrive and off from
//   the first buffer that begins 6000 samples or more after the last one.
//
// RULES
//   - Deterministic: the same drive on every run and host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "vehicle_sound_state.h"

struct DriveBuffer {
  std::vector<uint8_t> bytes;   // received before the buffer is rendered
  int commands;                 // valid commands among them
  VehicleSoundState desktop;    // the state the desktop renders the buffer from
};

std::vector<DriveBuffer> worker_drive(void);

// Valid commands in `bytes`, found by trying every eleven-byte window in
// turn (and going on after each one found): the definition written out, for
// checking the worker's parser against.
int worker_drive_count_commands(const std::vector<uint8_t>& bytes);
