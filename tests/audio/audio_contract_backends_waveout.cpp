// SPDX-License-Identifier: MIT
// The contract suite's backends on Windows: the fake, null, and waveOut. Under
// Wine, CTest points Wine's ALSA driver at the file plugin over the null
// device; Wine plays the queue at a pace of its own, faster than real time
// there. Which output waveOut has is
// fixed for the process, so its failed open is tested apart (WaveOutNoDevice).
#include "audio_contract.h"

#include <chrono>

#include "audio_device_fake.h"

namespace fs = std::filesystem;

std::vector<ContractBackend> contract_backends() {
  return {
      {"fake", &AUDIO_DEVICE_FAKE, true, false, [](const fs::path&) { fake_device_reset(std::chrono::milliseconds(20)); },
       [](const fs::path&) { fake_device_fail_open(); },
       [](const fs::path&) {
         std::vector<int16_t> out;
         for (const FakeBuffer& b : fake_device_finished()) out.insert(out.end(), b.samples.begin(), b.samples.end());
         return out;
       }},
      {"null", &AUDIO_DEVICE_NULL, true, true, nullptr, nullptr, nullptr},
      {"waveout", audio_device_default(), true, false, nullptr, nullptr, nullptr},
  };
}
