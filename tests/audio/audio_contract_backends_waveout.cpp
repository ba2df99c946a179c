// SPDX-License-Identifier: MIT
// The contract suite's backend of Windows: waveOut. Under Wine, CTest points
// Wine's ALSA driver at the file plugin over the null device; Wine plays the
// queue at a pace of its own, faster than real time there. Which output
// waveOut has is fixed for the process, so its failed open is tested apart
// (WaveOutNoDevice).
#include "audio_contract.h"

std::vector<ContractBackend> platform_contract_backends() {
  return {
      {"waveout", audio_device_default(), true, false, nullptr, nullptr, nullptr},
  };
}
