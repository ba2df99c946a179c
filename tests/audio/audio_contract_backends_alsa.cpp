// SPDX-License-Identifier: MIT
// The contract suite's backends of Linux: ALSA over its null plugin, over its
// file plugin (which also records every sample) and over the tests' own
// plugin, paced by the clock (alsa_fault_plugin.cpp).
#include "audio_contract.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

#include "reference_stream.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// alsa-lib caches its configuration for the process: dropped with each change.
void use_alsa_config(const fs::path& dir, const std::string& text) {
  test_support::write_text(dir / "asound.conf", text);
  setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
  snd_config_update_free_global();
}

void no_default_pcm(const fs::path& dir) { use_alsa_config(dir, "pcm.other { type null }\n"); }

}  // namespace

std::vector<ContractBackend> platform_contract_backends() {
  return {
      {"alsa_null", audio_device_default(), false, false,
       [](const fs::path& dir) { use_alsa_config(dir, "pcm.!default { type null }\n"); }, no_default_pcm, nullptr},
      {"alsa_file", audio_device_default(), false, false,
       [](const fs::path& dir) {
         use_alsa_config(dir, "pcm.!default { type file  slave.pcm { type null }  file \"" +
                                  (dir / "capture.raw").string() + "\"  format \"raw\" }\n");
       },
       no_default_pcm, [](const fs::path& dir) { return test_support::read_samples(dir / "capture.raw"); }},
      {"alsa_paced", audio_device_default(), true, true,
       [](const fs::path& dir) {
         use_alsa_config(dir, "pcm_type.es_fault { lib \"" ALSA_FAULT_PLUGIN "\" }\n"
                              "pcm.!default { type es_fault  capture \"" +
                                  (dir / "capture.raw").string() + "\" }\n");
       },
       no_default_pcm, [](const fs::path& dir) { return test_support::read_samples(dir / "capture.raw"); }},
  };
}
