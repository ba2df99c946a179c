// SPDX-License-Identifier: MIT
// The worker's cost on the microcontroller, in instructions per sample,
// counted by the processor (exact and the same on every run under qemu's
// -icount shift=0). Each figure is worker_sound_render's whole work: the
// synthesiser's block form and the 16-bit output stage, in 512-sample calls
// as an I2S or DAC driver would make them.
//
//   steady N rpm   the engine running at N rpm (the state set to it), after
//                  a second to settle, averaged over 2 s
//   start-up       the 2.6 s start-up from the first command
//   worst block    the dearest 512-sample call of all of the above
//   receive        worker_sound_receive per command (11 bytes)
//
// Budget for rv32imc at 160 MHz: 10 % of the core is 1333 instructions per
// sample; a 512-sample block lasts 42.7 ms.
#include <stdio.h>
#include <stdlib.h>

#include "firmware_board.h"
#include "vehicle_sound_state.h"
#include "worker_sound.h"

namespace {

WorkerSound worker;
uint64_t worst_block = 0;

// Instructions per sample over `blocks` calls of 512.
double render_blocks(int blocks) {
  int16_t out[512];
  uint64_t total = 0;
  for (int b = 0; b < blocks; ++b) {
    worker.quiet_samples = 0;  // as if a command had just come
    const uint64_t before = firmware_instructions();
    worker_sound_render(&worker, out, 512);
    const uint64_t spent = firmware_instructions() - before;
    total += spent;
    if (spent > worst_block) worst_block = spent;
  }
  return static_cast<double>(total) / (512.0 * blocks);
}

void start_engine() {
  worker_sound_init(&worker);
  VehicleSoundState window;
  vehicle_sound_state_init(&window);
  window.engine_running = 1;
  WorkerCommand command;
  vehicle_sound_state_make_worker_command(&window, &command, 0);
  worker_sound_receive(&worker, reinterpret_cast<const uint8_t*>(&command), sizeof command);
}

}  // namespace

int main(void) {
  firmware_counter_start();
  printf("instructions per sample (block form + output stage, 512-sample calls)\n");
  start_engine();
  printf("  start-up        %8.1f\n", render_blocks(61));  // 61 * 512 = 31232 samples
  constexpr float SPEEDS[] = {576.0f, 1000.0f, 1500.0f, 2200.0f};
  for (float rpm : SPEEDS) {
    start_engine();
    render_blocks(61);
    worker.state.rpm = rpm;
    render_blocks(24);
    printf("  steady %4d rpm %8.1f\n", static_cast<int>(rpm), render_blocks(47));
  }
  printf("  worst block     %8.1f per sample, %llu in all\n", static_cast<double>(worst_block) / 512.0,
         static_cast<unsigned long long>(worst_block));

  VehicleSoundState window;
  vehicle_sound_state_init(&window);
  WorkerCommand command;
  vehicle_sound_state_make_worker_command(&window, &command, 0);
  const uint64_t before = firmware_instructions();
  for (int i = 0; i < 100; ++i) worker_sound_receive(&worker, reinterpret_cast<const uint8_t*>(&command), sizeof command);
  printf("  receive         %8.1f per command\n", static_cast<double>(firmware_instructions() - before) / 100.0);
  exit(0);
}
