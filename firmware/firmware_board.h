// SPDX-License-Identifier: MIT
// firmware_board: what the test and cost firmware need of a board beyond the
// C library (which prints and exits through semihosting on qemu): a counter
// of executed instructions. One file per kind of board implements it.
#pragma once

#include <stdint.h>

// Starts the counter; call once before firmware_instructions.
void firmware_counter_start(void);

// Instructions executed since some fixed point, exact on RISC-V (minstret)
// and within one SysTick step (40 or 62.5 instructions) on Cortex-M, where
// the count comes from SysTick under qemu's -icount shift=0. Differences of
// two readings are meaningful up to 2^24 SysTick steps apart on Cortex-M.
uint64_t firmware_instructions(void);
