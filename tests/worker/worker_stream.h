// SPDX-License-Identifier: MIT
// worker_stream: the drive (worker_drive.h) as the source file the firmware's
// test runner is built with: the bytes received before each 512-sample
// render, the number of valid commands among them and the SHA-256 of the
// samples the host renders from them.
#pragma once

#include <string>

std::string worker_stream_source(void);
