# SPDX-License-Identifier: MIT
# Arm Cortex-M3 with soft float, on qemu's mps2-an385 board.
set(ES_FIRMWARE_TRIPLE arm-none-eabi)
set(CMAKE_SYSTEM_PROCESSOR cortex-m3)
set(ES_FIRMWARE_CPU "-mcpu=cortex-m3 -mthumb -mfloat-abi=soft")
set(ES_FIRMWARE_MEMORY "-Wl,--defsym=__flash=0x0 -Wl,--defsym=__flash_size=0x400000 -Wl,--defsym=__ram=0x20000000 -Wl,--defsym=__ram_size=0x400000")
set(ES_FIRMWARE_QEMU qemu-system-arm;-machine;mps2-an385)
set(ES_FIRMWARE_BOARD cortex_m)
# SysTick runs at the 25 MHz core clock: 40 instructions per tick under
# -icount shift=0.
set(ES_FIRMWARE_TICK_INSTRUCTIONS 40)
include(${CMAKE_CURRENT_LIST_DIR}/firmware.cmake)
