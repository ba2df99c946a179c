// SPDX-License-Identifier: MIT
// Writes the grain banks, engine_sound/engine_grains.cpp, from the recipe in
// grain_design.cpp. Usage: make_grains OUT.cpp
#include <cstdio>
#include <string>

#include "grain_design.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_grains OUT.cpp\n");
    return 2;
  }
  const std::string text = grains_source();
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !written) {
    std::fprintf(stderr, "make_grains: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
