// SPDX-License-Identifier: MIT
#include "engine_bank_file.h"

#include <cstdio>

namespace {

// Each formatted piece must stay under 256 characters: snprintf returns the untruncated length,
// and that many bytes are copied from buf.
void append(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

// head goes in verbatim, so it must end with a newline for the #include to start its own line.
std::string engine_bank_file_text(const std::string& head, const EngineBankGrains& grains) {
  std::string out = head;
  out += "#include \"engine_banks.h\"\n";
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      const char* name = engine_bank_names[layer][band];
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const std::vector<int8_t>& v = grains[layer][band][k];
        const int length = static_cast<int>(v.size());
        append(out, "\nconst uint8_t %s_%d[%d] = {\n", name, k, length);
        for (int n = 0; n < length; ++n) {
          // The cast keeps a negative sample to eight bits: -1 enters the XOR as 0xff, not
          // sign-extended to 0xffffffff.
          const unsigned stored = static_cast<uint8_t>(v[static_cast<size_t>(n)]) ^ GRAIN_KEY;
          append(out, "%s0x%02x,", n % 16 == 0 ? "    " : " ", stored);
          // Twenty samples give rows of 16 and 4; a full last row still ends in one newline.
          if (n % 16 == 15 || n == length - 1) out += '\n';
        }
        out += "};\n";
      }
    }
  }
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      const char* name = engine_bank_names[layer][band];
      // extern gives the const table external linkage, which C++ would otherwise deny it.
      append(out, "\nextern const GrainBank %s = {\n", name);
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        append(out, "    {%s_%d, %d},\n", name, k, static_cast<int>(grains[layer][band][k].size()));
      }
      out += "};\n";
    }
  }
  return out;
}
