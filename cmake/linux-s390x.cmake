# SPDX-License-Identifier: MIT
# 64-bit IBM Z Linux, big-endian, run under qemu-user.
set(ES_CROSS_TRIPLE s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(ES_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
