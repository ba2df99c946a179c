// SPDX-License-Identifier: MIT
#include "worker_drive.h"

namespace {

constexpr int TICK_SAMPLES = 240;
constexpr int BUFFER_SAMPLES = 512;

struct Segment {
  int ticks;
  int sent;            // 0: radio silence, the window's ticks reach no worker
  int speed_from, speed_to;
  int sound;
  int volume_percent;
};

// About 16 s of driving.
constexpr Segment SCRIPT[] = {
    {30, 0, 0, 0, 1, 100},     // junk only: the worker stays silent
    {160, 1, 0, 0, 1, 100},    // start-up at idle
    {150, 1, 0, 100, 1, 100},  // up to full speed, through both crossfades
    {60, 1, 100, 100, 1, 60},
    {25, 1, 100, 100, 0, 60},  // sound off
    {25, 1, 100, 40, 1, 0},    // sound on at volume 0
    {50, 1, 40, 40, 1, 85},
    {50, 0, 40, 40, 1, 85},    // 1 s of silence: failsafe stop, run-down begins
    {100, 1, 40, 40, 1, 100},  // commands again: a new start-up
    {60, 1, 70, 20, 1, 100},
    {150, 0, 20, 20, 1, 100},  // silence into a full run-down
};

uint32_t lcg(uint32_t s) { return s * 1664525u + 1013904223u; }

bool command_at(const std::vector<uint8_t>& b, size_t i) {
  if (i + 11 > b.size()) return false;
  uint8_t sum = 0;
  for (size_t k = 0; k < 11; ++k) sum = static_cast<uint8_t>(sum ^ b[i + k]);
  return b[i] == 1 && b[i + 2] == 1 && b[i + 4] == 1 && (b[i + 3] == 0 || b[i + 3] == 2) && b[i + 5] <= 100 &&
         b[i + 6] == 0 && b[i + 7] == 0 && b[i + 8] <= 100 && b[i + 9] == 0 && sum == 0;
}

// Valid commands in `bytes`, greedily from the front; *last_end is where the
// last one found ends (0 for none).
int scan(const std::vector<uint8_t>& bytes, size_t* last_end) {
  int found = 0;
  *last_end = 0;
  for (size_t i = 0; i < bytes.size();) {
    if (command_at(bytes, i)) {
      ++found;
      i += 11;
      *last_end = i;
    } else {
      ++i;
    }
  }
  return found;
}

// Junk, a corrupted and a cut-off copy of `command`, then `command` itself;
// junk that would make a valid command of its own (or swallow part of the
// real one) is drawn again.
void append_with_noise(std::vector<uint8_t>& out, const uint8_t* command, uint32_t& rng, int tick) {
  for (;;) {
    std::vector<uint8_t> piece;
    rng = lcg(rng);
    const int junk = static_cast<int>((rng >> 16) % 4);
    for (int k = 0; k < junk; ++k) {
      rng = lcg(rng);
      piece.push_back(static_cast<uint8_t>(rng >> 24));
    }
    if (tick % 7 == 3) {
      rng = lcg(rng);
      const int at = static_cast<int>((rng >> 16) % 11);
      rng = lcg(rng);
      const uint8_t flip = static_cast<uint8_t>(1 + (rng >> 24) % 255);
      for (int k = 0; k < 11; ++k) piece.push_back(k == at ? static_cast<uint8_t>(command[k] ^ flip) : command[k]);
    }
    if (tick % 11 == 5) {
      rng = lcg(rng);
      const int cut = 1 + static_cast<int>((rng >> 16) % 10);
      piece.insert(piece.end(), command, command + cut);
    }
    piece.insert(piece.end(), command, command + 11);
    std::vector<uint8_t> candidate = out;
    candidate.insert(candidate.end(), piece.begin(), piece.end());
    size_t before_end = 0, after_end = 0;
    const int before = scan(out, &before_end);
    if (scan(candidate, &after_end) == before + 1 && after_end == candidate.size()) {
      out.swap(candidate);
      return;
    }
  }
}

}  // namespace

int worker_drive_count_commands(const std::vector<uint8_t>& bytes) {
  size_t last_end;
  return scan(bytes, &last_end);
}

std::vector<DriveBuffer> worker_drive(void) {
  VehicleSoundState window;
  vehicle_sound_state_init(&window);
  VehicleSoundState desktop = window;  // the audio system's snapshot
  std::vector<DriveBuffer> drive;
  std::vector<uint8_t> stream;         // every byte so far, to check the noise against
  uint32_t rng = 0x21C0FFEEu;
  int tick = 0;
  int quiet_buffers = 0;
  DriveBuffer next{{}, 0, {}};
  auto close_buffers_until = [&](long sample) {
    // Buffers that begin before `sample` are rendered before the tick at it.
    while (static_cast<long>(drive.size()) * BUFFER_SAMPLES < sample) {
      if (next.commands > 0) quiet_buffers = 0;
      if (quiet_buffers * BUFFER_SAMPLES >= 6000) desktop.engine_running = 0;
      next.desktop = desktop;
      drive.push_back(next);
      next = DriveBuffer{{}, 0, {}};
      ++quiet_buffers;
    }
  };
  for (const Segment& seg : SCRIPT) {
    for (int k = 0; k < seg.ticks; ++k, ++tick) {
      close_buffers_until(static_cast<long>(tick) * TICK_SAMPLES + 1);
      if (!seg.sent) {
        rng = lcg(rng);
        if ((rng >> 28) < 3) {
          rng = lcg(rng);
          const uint8_t junk = static_cast<uint8_t>(rng >> 24);
          next.bytes.push_back(junk);
          stream.push_back(junk);
        }
        continue;
      }
      window.speed_percent = seg.speed_from + (seg.speed_to - seg.speed_from) * k / seg.ticks;
      window.sound_enabled = seg.sound;
      window.volume = static_cast<float>(seg.volume_percent) / 100.0f;
      window.engine_running = 1;
      vehicle_sound_state_tick(&window, 0.02f);
      WorkerCommand command;
      vehicle_sound_state_make_worker_command(&window, &command, tick);
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&command);
      const size_t before = stream.size();
      append_with_noise(stream, bytes, rng, tick);
      next.bytes.insert(next.bytes.end(), stream.begin() + static_cast<long>(before), stream.end());
      ++next.commands;
      desktop = window;
    }
  }
  close_buffers_until(static_cast<long>(tick) * TICK_SAMPLES + 1);
  return drive;
}
