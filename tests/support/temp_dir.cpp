// SPDX-License-Identifier: MIT
#include "temp_dir.h"

#include <fstream>
#include <iterator>
#include <random>

namespace test_support {

// Gives each test a directory of its own, removed with its contents on destruction, plus helpers
// to write, read and list files in it. When no directory can be made, path_ stays empty, so
// callers check it before use. Creating the directory is itself the test for a free name: a taken
// one makes create_directory return false and another random name is tried, up to 100 times.
TempDir::TempDir() {
  std::random_device seed;
  std::mt19937_64 pick(seed());
  // A fresh name each time; create_directory refuses one that exists.
  std::error_code failed;
  const fs::path base = fs::temp_directory_path(failed);
  if (failed) return;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("es-test-" + std::to_string(pick()));
    if (fs::create_directory(candidate, failed)) {
      path_ = candidate;
      return;
    }
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) fs::remove_all(path_, ignored);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Lists bare names one level deep, subdirectories included but not their contents; the set makes
// the result independent of directory order.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

}  // namespace test_support
