# SPDX-License-Identifier: MIT
# Shared part of the Linux cross builds: Debian's cross compiler for
# ES_CROSS_TRIPLE, its libraries under /usr/<triple>, and qemu-user
# (ES_QEMU) running every test program with that directory as its root for
# the dynamic loader. The per-target files set the three names and include
# this one.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${ES_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ES_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ES_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config would otherwise report the build machine's libraries (GTK) as
# the target's; only the target's own multiarch directory counts.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${ES_CROSS_TRIPLE}/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_CROSSCOMPILING_EMULATOR ${ES_QEMU};-L;/usr/${ES_CROSS_TRIPLE})
