// SPDX-License-Identifier: MIT
// sha256_hex: the digest of a Sha256 record as a std::string, for host tests.
#pragma once

#include <string>

#include "sha256.h"

// 64 lower-case hexadecimal digits; ends the stream (as sha256_final).
inline std::string sha256_hex(Sha256* h) {
  char hex[65];
  sha256_hex_digits(h, hex);
  return hex;
}
