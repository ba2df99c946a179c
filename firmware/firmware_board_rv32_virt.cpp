// SPDX-License-Identifier: MIT
// The instruction counter on RISC-V: minstret, read as instret/instreth.
#include "firmware_board.h"

void firmware_counter_start(void) {}

uint64_t firmware_instructions(void) {
  uint32_t high, low, again;
  do {
    __asm__ volatile("csrr %0, instreth" : "=r"(high));
    __asm__ volatile("csrr %0, instret" : "=r"(low));
    __asm__ volatile("csrr %0, instreth" : "=r"(again));
  } while (high != again);
  return (static_cast<uint64_t>(high) << 32) | low;
}
