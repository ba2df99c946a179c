// SPDX-License-Identifier: MIT
// The render tests' own checks on top of the shared toolkit's temporary
// directory and file helpers: what a failed write may leave in the directory,
// and the WAV header's fields read back little-endian.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace test_files {

using test_support::entries;
namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

// After a failed write: the directory holds the earlier file, byte for byte
// and nothing else, or, without one, nothing at all.
inline void expect_only_earlier(const fs::path& dir, const std::string& name, const std::vector<uint8_t>* earlier) {
  if (earlier != nullptr) {
    EXPECT_EQ(read_bytes(dir / name), *earlier);
    EXPECT_EQ(entries(dir), std::set<std::string>{name});
  } else {
    EXPECT_TRUE(entries(dir).empty());
  }
}

inline uint32_t u32_at(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

inline uint16_t u16_at(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

inline std::string text_at(const std::vector<uint8_t>& bytes, size_t offset, size_t length) {
  return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

}  // namespace test_files
