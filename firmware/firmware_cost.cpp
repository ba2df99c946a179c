// SPDX-License-Identifier: MIT
// The worker's cost on the microcontroller, in instructions per sample,
// counted by the processor (exact and the same on every run under qemu's
// -icount shift=0), and its memory. Each figure is worker_sound_render's
// whole work: the synthesiser's block form and the 16-bit output stage, in
// 512-sample calls as an I2S or DAC driver would make them.
//
//   steady N rpm   the engine running at N rpm (the state set to it), after
//                  a second to settle, averaged over 2 s
//   start-up       the 2.6 s start-up from the first command
//   worst block    the dearest 512-sample call of all of the above
//   receive        worker_sound_receive per command (11 bytes)
//   stack          the deepest stack of all those calls, found by filling
//                  the free RAM with a pattern first and looking for the
//                  lowest word that changed
//   static RAM     this program's data and bss (the worker's record and the
//                  synthesiser's few globals; printf adds a little)
//
// Budgets (FIRMWARE_BUDGET_PER_SAMPLE, FIRMWARE_BUDGET_BLOCK from the
// toolchain file; rv32imc at 160 MHz: 10 % of the core is 1333
// instructions per sample at the dearest steady speed, and a 512-sample
// block, which lasts 42.7 ms, may take a quarter of that) and the RAM of the
// smallest board (16 KiB for static data and stack together) are checked:
// the program exits 1 when one is exceeded.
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

// The scenario every figure comes from; returns the dearest steady figure.
struct Figures {
  double start_up;
  double steady[4];
  double receive;
};

constexpr float SPEEDS[] = {576.0f, 1000.0f, 1500.0f, 2200.0f};

void measure(Figures* f) {
  start_engine();
  f->start_up = render_blocks(61);  // 61 * 512 = 31232 samples
  for (int i = 0; i < 4; ++i) {
    start_engine();
    render_blocks(61);
    worker.state.rpm = SPEEDS[i];
    render_blocks(24);
    f->steady[i] = render_blocks(47);
  }
  VehicleSoundState window;
  vehicle_sound_state_init(&window);
  WorkerCommand command;
  vehicle_sound_state_make_worker_command(&window, &command, 0);
  const uint64_t before = firmware_instructions();
  for (int i = 0; i < 100; ++i) worker_sound_receive(&worker, reinterpret_cast<const uint8_t*>(&command), sizeof command);
  f->receive = static_cast<double>(firmware_instructions() - before) / 100.0;
}

constexpr uint32_t PAINT = 0x5A17C0DEu;

}  // namespace

// From the C library's linker script: the end of static RAM, the start of
// the data section and the top of the stack.
extern "C" char __bss_end[];
extern "C" char __data_start[];
extern "C" char __stack[];

int main(void) {
  firmware_counter_start();
  // Everything between the static data and a little below this frame is
  // free RAM: fill it, run the scenario, find how deep the stack reached.
  volatile uint32_t here = 0;
  uint32_t* const low = reinterpret_cast<uint32_t*>((reinterpret_cast<uintptr_t>(__bss_end) + 3u) & ~uintptr_t{3});
  uint32_t* const high = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(&here) - 64u);
  for (volatile uint32_t* p = low; p < high; ++p) *p = PAINT;
  Figures f;
  measure(&f);
  const volatile uint32_t* reached = low;
  while (reached < high && *reached == PAINT) ++reached;
  const unsigned long stack_bytes = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(__stack) - reinterpret_cast<uintptr_t>(reached));
  const unsigned long static_bytes = static_cast<unsigned long>(__bss_end - __data_start);

  printf("instructions per sample (block form + output stage, 512-sample calls)\n");
  printf("  start-up        %8.1f\n", f.start_up);
  double dearest = 0.0;
  for (int i = 0; i < 4; ++i) {
    printf("  steady %4d rpm %8.1f\n", static_cast<int>(SPEEDS[i]), f.steady[i]);
    if (f.steady[i] > dearest) dearest = f.steady[i];
  }
  printf("  worst block     %8.1f per sample, %llu in all\n", static_cast<double>(worst_block) / 512.0,
         static_cast<unsigned long long>(worst_block));
  printf("  receive         %8.1f per command\n", f.receive);
  printf("memory\n");
  printf("  stack           %8lu bytes at most (from the top of RAM)\n", stack_bytes);
  printf("  static RAM      %8lu bytes\n", static_bytes);
  bool within = true;
  if (stack_bytes + static_bytes > 16384u) {
    printf("OVER BUDGET: %lu bytes of RAM, more than 16 KiB\n", stack_bytes + static_bytes);
    within = false;
  }
#if defined(FIRMWARE_BUDGET_PER_SAMPLE)
  if (dearest > FIRMWARE_BUDGET_PER_SAMPLE) {
    printf("OVER BUDGET: %.1f instructions per sample, more than %d\n", dearest, FIRMWARE_BUDGET_PER_SAMPLE);
    within = false;
  }
#endif
#if defined(FIRMWARE_BUDGET_BLOCK)
  if (worst_block > FIRMWARE_BUDGET_BLOCK) {
    printf("OVER BUDGET: %llu instructions in one block, more than %d\n",
           static_cast<unsigned long long>(worst_block), FIRMWARE_BUDGET_BLOCK);
    within = false;
  }
#endif
  if (within) printf("within budget\n");
  exit(within ? 0 : 1);
}
