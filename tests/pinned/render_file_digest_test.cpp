// SPDX-License-Identifier: MIT
// The file engine_sound_render writes, pinned by its SHA-256. The test
// "render_file_write" runs the real program first (through the build's
// emulator when cross-built), in the working directory of this test.
// The digest is pinned in pinned_streams.cpp.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pinned_streams.h"
#include "sha256_hex.h"

namespace {

constexpr const char* RENDER_FILE = "render_file/halvik_9273_profile_576rpm.wav";

TEST(RenderFile, MatchesThePinnedDigest) {
  std::FILE* file = std::fopen(RENDER_FILE, "rb");
  ASSERT_NE(file, nullptr) << "no " << RENDER_FILE << " (render_file_write writes it)";
  Sha256 h;
  sha256_init(&h);
  unsigned char chunk[4096];
  size_t bytes = 0;
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0; bytes += n) sha256_update(&h, chunk, n);
  std::fclose(file);
  EXPECT_EQ(bytes, 44u + 2u * 96000u);
  EXPECT_EQ(sha256_hex(&h), PINNED_RENDER_FILE_DIGEST);
}

}  // namespace
