// SPDX-License-Identifier: MIT
// The importer's one way of reporting a failure: one line in *error, when
// the caller asked for it (RULES in profile_import.h).
#pragma once

#include <string>

inline void import_set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}
