# SPDX-License-Identifier: MIT
# RISC-V rv32imc without a floating-point unit (as the ESP32-C3), on qemu's
# virt board. There is no rv32imc
# multilib: GCC links the rv32im libraries, which run the same.
set(ES_FIRMWARE_TRIPLE riscv64-unknown-elf)
set(CMAKE_SYSTEM_PROCESSOR riscv32)
set(ES_FIRMWARE_CPU "-march=rv32imc -mabi=ilp32")
set(ES_FIRMWARE_MEMORY "-Wl,--defsym=__flash=0x80000000 -Wl,--defsym=__flash_size=0x400000 -Wl,--defsym=__ram=0x80400000 -Wl,--defsym=__ram_size=0x1000000")
set(ES_FIRMWARE_QEMU qemu-system-riscv32;-machine;virt;-bios;none)
set(ES_FIRMWARE_BOARD rv32_virt)
# The C library's float routines here are the generic ones (about 100
# instructions a multiplication); engine_sound/soft_float.cpp takes their
# place for the rest of the arithmetic. Arm's are hand-written and stay.
# Budgets at 160 MHz (an ESP32-C3), checked by firmware_cost: 10 % of the
# core at the dearest steady speed, 1333 instructions per sample; a quarter
# of a 512-sample block's 42.7 ms for the dearest block.
set(ES_FIRMWARE_BUDGET_PER_SAMPLE 1333)
set(ES_FIRMWARE_BUDGET_BLOCK 1706666)
set(ES_SOFT_FLOAT_ROUTINES ON CACHE BOOL "Use soft_float.cpp for the compiler's float routines" FORCE)
include(${CMAKE_CURRENT_LIST_DIR}/firmware.cmake)
