// SPDX-License-Identifier: MIT
// The importer's inputs: the command line's FILE[@RPM[-RPM]], and the rules
// its recordings are read by (step 1 in profile_import.h; the reading and
// its checks are the one reader's, profile_read.cpp).
#include <unistd.h>

#include <cctype>

#include "import_error.h"
#include "profile_args.h"
#include "profile_import.h"

const ProfileReadRules import_read_rules = {2.0, true, true};

// ---------------------------------------------------------------------------
// Inputs

int import_parse_input(const std::string& arg, ImportInput* out, std::string* error) {
  *out = ImportInput{};
  out->arg = arg;
  out->path = arg;
  const size_t at = arg.rfind('@');
  if (at == std::string::npos || access(arg.c_str(), F_OK) == 0) return 1;
  out->path = arg.substr(0, at);
  const std::string speed = arg.substr(at + 1);
  // A ramp's dash is the first one after a digit, so "-5" stays one number.
  size_t dash = std::string::npos;
  for (size_t i = 1; i < speed.size(); ++i) {
    if (speed[i] == '-' && std::isdigit(static_cast<unsigned char>(speed[i - 1]))) {
      dash = i;
      break;
    }
  }
  const std::string parts[2] = {speed.substr(0, dash), dash == std::string::npos ? "" : speed.substr(dash + 1)};
  double v[2] = {0.0, 0.0};
  for (int k = 0; k < (dash == std::string::npos ? 1 : 2); ++k) {
    if (!profile_args_number(parts[k].c_str(), &v[k]) || v[k] < 100.0 || v[k] > 10000.0) {
      import_set_error(error, out->path + ": the speed '" + speed + "' after '@' is not " +
                           (dash == std::string::npos ? "a number" : "two numbers") +
                           " from 100 to 10000 rpm (FILE@RPM or FILE@RPM1-RPM2)");
      return 0;
    }
  }
  out->rpm_from = v[0];
  out->rpm_to = dash == std::string::npos ? v[0] : v[1];
  return 1;
}
