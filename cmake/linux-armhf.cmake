# SPDX-License-Identifier: MIT
# 32-bit Arm Linux with hardware floating point, run under qemu-user.
set(ES_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(ES_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
