# SPDX-License-Identifier: MIT
# Shared part of the microcontroller builds: Debian's bare-metal GCC for
# ES_FIRMWARE_TRIPLE with picolibc, the CPU flags ES_FIRMWARE_CPU, the memory
# map ES_FIRMWARE_MEMORY, and qemu-system (ES_FIRMWARE_QEMU) running each
# firmware with semihosting for its output and exit status, counting
# instructions deterministically (-icount shift=0). The per-target files set
# these and include this one.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_C_COMPILER ${ES_FIRMWARE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ES_FIRMWARE_TRIPLE}-g++)
# Configure checks cannot link a program without a board's start-up code.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ES_FIRMWARE ON CACHE BOOL "Build the microcontroller firmware only" FORCE)
# No floating-point unit on any of them: the stretch mixer and the output
# stage in integer arithmetic (engine_mix_soft.cpp), the same bits in about
# 0.6 times the instructions of calls to the C library's routines.
set(ES_SOFT_FLOAT_MIX ON CACHE BOOL "Mix and convert in integer arithmetic" FORCE)

# No exceptions, no run-time type information, no thread-safe statics
# (which would call the C++ library's guard functions): the firmware uses no
# C++ library at all.
set(CMAKE_C_FLAGS_INIT "${ES_FIRMWARE_CPU} --specs=picolibc.specs -ffunction-sections -fdata-sections")
set(CMAKE_CXX_FLAGS_INIT "${CMAKE_C_FLAGS_INIT} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_EXE_LINKER_FLAGS_INIT "--oslib=semihost -Wl,--gc-sections ${ES_FIRMWARE_MEMORY}")
# Linked by the C driver: g++ would add the C++ library, which the RISC-V
# toolchain does not have.
set(CMAKE_CXX_LINK_EXECUTABLE
    "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

set(CMAKE_CROSSCOMPILING_EMULATOR
    ${ES_FIRMWARE_QEMU};-display;none;-monitor;none;-serial;none;-icount;shift=0;-semihosting-config;enable=on,target=native;-kernel)
