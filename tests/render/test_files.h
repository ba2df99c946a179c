// Small file helpers shared by the writer's and the program's tests: a private
// temporary directory that is removed with everything in it, and whole-file
// reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace test_files {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    // A fresh name each time; create_directory refuses one that exists.
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path candidate = fs::temp_directory_path() / ("render-test-" + std::to_string(pick()));
      if (fs::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Names of the entries directly inside `dir`, so a test can see that nothing
// (no temporary file in particular) was left beside the target.
inline std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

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
