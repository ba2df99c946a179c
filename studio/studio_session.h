// SPDX-License-Identifier: MIT
// studio_session: what the profile studio does, without the toolkit.
//
// ABOUT
//   The studio opens a recording (imported into nine grain banks) or a
//   saved profile, plays it live, and writes it out: the profile file, the
//   import's preview and a steady run as WAV files. Everything here but the
//   window lives in this module, so that a test runs it in-process: loading
//   a file into a StudioProfile with the importer's messages and a progress
//   count, the steady run, the resampling, and the checks of output names.
//   The window runs studio_load on a thread of its own and polls what it
//   reports; nothing here touches a widget.
//
// USAGE
//   StudioProfile profile;
//   std::string error;
//   if (!studio_load({"truck.wav"}, ImportOptions{}, "", progress_fn, &profile, &error)) ... show error ...
//   audio_system_set_banks(audio, profile.banks->table);
//   std::vector<int16_t> run = studio_render_steady(profile.banks->table, 1200.0f, 10.0);
//   studio_write_wav("run.wav", studio_resample(run, 48000), 48000, &error);
//
// RULES
//   - Functions that can fail return int 1 on success and 0 on failure, with
//     one line in *error that names the file and says what is wrong; nothing
//     is written then, and what was at the path is as it was.
//   - Not real-time code. studio_load may run on any thread; its progress
//     callback is called on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine_banks.h"
#include "profile_import.h"

// One profile as the studio holds it.
struct StudioProfile {
  std::string path;                        // the (first) file it was opened from
  bool from_recording = false;             // imported now (else read from a profile file)
  ImportOptions options;                   // the import's
  ImportProfile profile;                   // the nine banks and where they came from
  std::vector<ImportRecording> recordings; // the recordings it was cut from, as far as they are read
  std::vector<int16_t> source;             // the first recording at 12000 Hz, 16-bit, to compare with
                                           // (empty for a saved profile whose recordings are gone)
  std::vector<int16_t> preview;            // import_render_preview of the banks
  std::unique_ptr<ImportBanks> banks;      // the banks as engine_set_banks takes them
  std::vector<std::string> lines;          // the importer's messages, one per line
};

// Steps of a load, as the progress callback reports them: the step just
// begun and the number of steps.
enum StudioStep { STUDIO_STEP_READ, STUDIO_STEP_GRAINS, STUDIO_STEP_PREVIEW, STUDIO_STEP_REPORT, STUDIO_STEPS };
using StudioProgress = std::function<void(StudioStep step)>;

// Opens `paths`: recordings, imported together into one profile with
// `options` (out->path is the first), or one saved profile (a file named
// *.esprofile or beginning as one does), read back with its own options.
// Fills *out with the banks, the preview, the lines the importer prints (for
// a recording one per recording, then one per bank each) and, when
// `report_png` is not empty, writes the report picture there. Of a saved
// profile, the recordings it names are read again where they still are (as
// named, or beside the profile) for the report and the comparison; one that
// is not there or cannot be read gives a line saying so, not a failure. Fails with the
// reader's or the importer's message (which names the file); a file that is
// neither gives the importer's, which names the formats it reads.
int studio_load(const std::vector<std::string>& paths, const ImportOptions& options, const std::string& report_png,
                const StudioProgress& progress, StudioProfile* out, std::string* error);

// Writes `profile` (null: the built-in banks) as a profile file at `path`,
// whole or not at all, with the recordings and options it was made from.
int studio_save_profile(const std::string& path, const StudioProfile* profile, std::string* error);

// The synthesiser with `banks` running steadily at `rpm` (480..2200): started,
// its start-up and a settling second left out (STUDIO_RUN_LEAD_IN samples),
// then `seconds` of it through the renderer's 16-bit conversion, at 12000 Hz.
constexpr size_t STUDIO_RUN_LEAD_IN = 3 * 12000 + 6000;
std::vector<int16_t> studio_render_steady(const GrainRef* const banks[3][3], float rpm, double seconds);

// The rates a WAV file can be written at: the synthesiser's own and the two
// of audio equipment.
constexpr int STUDIO_RATES[] = {12000, 44100, 48000};

// `samples` at 12000 Hz brought to `rate` by libsoxr (high quality, linear
// phase), rounded to 16 bits and limited to -32767..32767; 12000 gives them
// unchanged.
std::vector<int16_t> studio_resample(const std::vector<int16_t>& samples, int rate);

// `path` with `extension` (".wav", ".esprofile") added when it has none.
// Fails for a name whose extension is another: that file would not be what
// its name says.
int studio_output_path(const std::string& path, const std::string& extension, std::string* out,
                       std::string* error);

// A 16-bit mono WAV at `rate`, written whole or not at all.
int studio_write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate,
                     std::string* error);
