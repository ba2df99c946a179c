# SPDX-License-Identifier: MIT
# 64-bit RISC-V Linux, run under qemu-user.
set(ES_CROSS_TRIPLE riscv64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(ES_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
