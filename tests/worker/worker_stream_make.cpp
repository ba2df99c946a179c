// SPDX-License-Identifier: MIT
// worker_stream_make FILE: writes the firmware test runner's command stream
// (worker_stream.h) to FILE.
#include <cstdio>
#include <fstream>

#include "worker_stream.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: worker_stream_make FILE\n");
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << worker_stream_source();
  out.close();
  if (!out) {
    std::fprintf(stderr, "worker_stream_make: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
