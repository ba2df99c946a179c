# SPDX-License-Identifier: MIT
# Arm Cortex-M0+ with soft float, on qemu's micro:bit board (nRF51: 256 KiB of
# flash, 16 KiB of RAM, the real part's sizes).
set(ES_FIRMWARE_TRIPLE arm-none-eabi)
set(CMAKE_SYSTEM_PROCESSOR cortex-m0plus)
set(ES_FIRMWARE_CPU "-mcpu=cortex-m0plus -mthumb -mfloat-abi=soft")
set(ES_FIRMWARE_MEMORY "-Wl,--defsym=__flash=0x0 -Wl,--defsym=__flash_size=0x40000 -Wl,--defsym=__ram=0x20000000 -Wl,--defsym=__ram_size=0x4000")
set(ES_FIRMWARE_QEMU qemu-system-arm;-machine;microbit)
set(ES_FIRMWARE_BOARD cortex_m)
# SysTick runs at the 16 MHz core clock: with one instruction per
# nanosecond (-icount shift=0) one tick is 62.5 instructions.
set(ES_FIRMWARE_TICK_INSTRUCTIONS 62.5)
include(${CMAKE_CURRENT_LIST_DIR}/firmware.cmake)
