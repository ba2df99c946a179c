// SPDX-License-Identifier: MIT
// temp_dir: a private temporary directory for a test, and whole-file reads and
// writes. Portable (std::filesystem only, no shell), so the Windows build's
// tests use it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. path() is empty when no directory
// could be made; tests assert that first.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

std::vector<uint8_t> read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes);
void write_text(const fs::path& path, const std::string& text);

// Names of the entries directly inside `dir`, so a test can see that nothing
// (no temporary file in particular) was left beside a target.
std::set<std::string> entries(const fs::path& dir);

}  // namespace test_support
