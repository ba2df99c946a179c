// SPDX-License-Identifier: MIT
// audio_contract: the device backends the contract suite runs against, each
// with what the suite needs to know about it: the fake and null everywhere,
// and the platform's own from audio_contract_backends_<platform>.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "audio_device.h"

struct ContractBackend {
  std::string name;  // the cases' suffix: letters, digits and underscores
  const AudioDeviceBackend* backend;
  // A header stays queued for a good part of the time it would play. An
  // unpaced output finishes it as soon as it is written, so the cases that
  // need a header to stay queued do not run there.
  bool keeps_queue;
  // A buffer takes as long to finish as it would to play at 12000 Hz.
  bool real_pace;
  // Before each case, with a fresh directory of the case's own (an ALSA
  // configuration goes there); may be empty.
  std::function<void(const std::filesystem::path& dir)> set_up;
  // Makes the next open fail without a default output; empty where the suite
  // cannot arrange that in-process.
  std::function<void(const std::filesystem::path& dir)> fail_next_open;
  // Every sample the output has taken since set_up, in order; empty where the
  // output keeps no record.
  std::function<std::vector<int16_t>(const std::filesystem::path& dir)> played;
};

// The platform's own backends (ALSA's configurations, or waveOut), which the
// suite runs after the fake and null.
std::vector<ContractBackend> platform_contract_backends();
