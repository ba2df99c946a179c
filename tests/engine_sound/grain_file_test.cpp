// SPDX-License-Identifier: MIT
// The committed grain file is exactly what the generator writes: regenerate
// it into the build tree and compare byte for byte.
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "grain_design.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Line number and text of the first line where two texts part.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string la, lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(sa, la));
    const bool more_b = static_cast<bool>(std::getline(sb, lb));
    if (!more_a && !more_b) return "no line differs";
    if (!more_a || !more_b || la != lb) {
      return "line " + std::to_string(line) + ":\n  committed:   " + (more_a ? la : "<end>") +
             "\n  regenerated: " + (more_b ? lb : "<end>");
    }
  }
}

TEST(GrainFile, CommittedFileIsWhatTheGeneratorWrites) {
  const std::string regenerated = grains_source();
  {
    std::ofstream out(GRAIN_FILE_REGENERATED, std::ios::binary | std::ios::trunc);
    out << regenerated;
    ASSERT_TRUE(out.good()) << "cannot write " << GRAIN_FILE_REGENERATED;
  }
  const std::string committed = read_all(GRAIN_FILE_COMMITTED);
  ASSERT_FALSE(committed.empty()) << "cannot read " << GRAIN_FILE_COMMITTED;
  EXPECT_TRUE(committed == regenerated)
      << GRAIN_FILE_COMMITTED << " differs from the generator's output (" << GRAIN_FILE_REGENERATED
      << "); run the regenerate_grains target. First difference at " << first_difference(committed, regenerated);
}

}  // namespace
