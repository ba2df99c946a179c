# SPDX-License-Identifier: MIT
# 32-bit x86 Linux (the build adds SSE2 arithmetic by itself), run under qemu-user.
set(ES_CROSS_TRIPLE i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ES_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
