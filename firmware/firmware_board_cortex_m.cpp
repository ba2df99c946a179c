// SPDX-License-Identifier: MIT
// The instruction counter on Cortex-M: SysTick counting down from 2^24 - 1 at
// the core clock; under -icount shift=0 each tick is a fixed number of
// instructions (FIRMWARE_TICK_INSTRUCTIONS, from the toolchain file). The
// 24-bit count is widened by noticing each wrap, so readings must come at
// least every 2^24 ticks.
#include "firmware_board.h"

namespace {

volatile uint32_t* const SYST_CSR = reinterpret_cast<volatile uint32_t*>(0xE000E010u);
volatile uint32_t* const SYST_RVR = reinterpret_cast<volatile uint32_t*>(0xE000E014u);
volatile uint32_t* const SYST_CVR = reinterpret_cast<volatile uint32_t*>(0xE000E018u);

uint64_t ticks_before;  // ticks counted up to the last reading
uint32_t last_value;

}  // namespace

void firmware_counter_start(void) {
  *SYST_RVR = 0xFFFFFFu;
  *SYST_CVR = 0;
  *SYST_CSR = 5;  // processor clock, no interrupt, enabled
  last_value = *SYST_CVR;
}

uint64_t firmware_instructions(void) {
  const uint32_t value = *SYST_CVR;
  ticks_before += (last_value - value) & 0xFFFFFFu;
  last_value = value;
  return static_cast<uint64_t>(static_cast<double>(ticks_before) * FIRMWARE_TICK_INSTRUCTIONS);
}
