// SPDX-License-Identifier: MIT
#include "file_set.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "file_replace.h"

namespace {

namespace fs = std::filesystem;

// Where a name leads once its symbolic links are followed, also a link to a
// file not made yet (a bounded number of links, as the system's own limit).
fs::path resolved(const std::string& name) {
  fs::path p = name;
  std::error_code e;
  for (int links = 0; links < 40 && fs::is_symlink(p, e); ++links) {
    const fs::path target = fs::read_symlink(p, e);
    if (e) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  const fs::path canonical = fs::weakly_canonical(p, e);
  return e ? p.lexically_normal() : canonical;
}

// Whether two names are one file: the same file on disk when both exist
// (symbolic links followed, hard links alike), else the same path once
// "." and ".." and the links on the way are resolved.
bool same_file(const std::string& a, const std::string& b) {
  std::error_code ea, eb;
  const bool a_exists = fs::exists(a, ea), b_exists = fs::exists(b, eb);
  if (a_exists && b_exists) {
    std::error_code e;
    return fs::equivalent(a, b, e);
  }
  if (a_exists != b_exists) return false;
  return resolved(a) == resolved(b);
}

bool write_entry(std::FILE* file, const void* context) {
  return static_cast<const FileSetEntry*>(context)->write(file);
}

int fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return 0;
}

}  // namespace

void file_set_add(FileSet* set, const std::string& path, std::function<bool(std::FILE*)> write) {
  set->files.push_back({path, std::move(write)});
}

int file_set_check_names(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                         std::string* error) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (const std::string& input : inputs) {
      if (same_file(outputs[i], input)) return fail(error, outputs[i] + ": is also the input " + input);
    }
    for (size_t j = 0; j < i; ++j) {
      if (same_file(outputs[i], outputs[j])) {
        return fail(error, outputs[i] + ": named as two outputs (also as " + outputs[j] + ")");
      }
    }
  }
  return 1;
}

int file_set_write(const FileSet& set, std::string* error) {
  std::vector<FileStaged> staged(set.files.size());
  auto discard_all = [&] {
    for (FileStaged& s : staged) {
      if (s.temp != nullptr) file_discard(&s);
    }
  };
  for (size_t i = 0; i < set.files.size(); ++i) {
    const FileSetEntry& entry = set.files[i];
    std::error_code e;
    // A target that is a directory would fail only at its move, after
    // others were in place.
    if (fs::is_directory(entry.path, e)) {
      discard_all();
      return fail(error, entry.path + ": cannot be written (" + std::strerror(EISDIR) + ")");
    }
    if (!file_stage(entry.path.c_str(), write_entry, &entry, &staged[i])) {
      const int reason = errno;
      discard_all();
      return fail(error, entry.path + ": cannot be written (" + std::strerror(reason) + ")");
    }
  }
  const size_t placed = file_commit_all(staged.data(), staged.size());
  if (placed < staged.size()) {
    const int reason = errno;
    return fail(error, set.files[placed].path + ": cannot be written (" + std::strerror(reason) + ")");
  }
  return 1;
}
