// SPDX-License-Identifier: MIT
#include "studio_session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine_profile.h"
#include "engine_sound.h"
#include "profile_analysis.h"
#include "profile_file.h"
#include "wav_writer.h"

namespace {

// The lines engine_sound_import prints: one per recording, one per bank.
void describe_recordings(StudioProfile* out) {
  char line[512];
  for (const ImportRecording& rec : out->recordings) {
    // Sorts a copy, so event_rpm keeps its own order in the recording. After the sort the first
    // and last values are the range, and index size/2 is the median, the upper of the two middle
    // ones for an even count: with 4 events it is the third.
    std::vector<double> rpm = rec.event_rpm;
    std::sort(rpm.begin(), rpm.end());
    // A very long name is cut at 511 characters here, never written past the buffer.
    std::snprintf(line, sizeof line, "%s: %zu firing events, %.0f-%.0f rpm (median %.0f)", rec.input.arg.c_str(),
                  rec.events.size(), rpm.front(), rpm.back(), rpm[rpm.size() / 2]);
    out->lines.push_back(line);
  }
}

void describe_banks(StudioProfile* out) {
  char line[512];
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      std::snprintf(line, sizeof line, "%s: %d grains: %s", engine_bank_names[layer][band], GRAINS_PER_BANK,
                    out->profile.source[layer][band].c_str());
      out->lines.push_back(line);
    }
  }
}

// The recordings a saved profile was made from, read again where they still
// are (as named, or beside the profile), for the comparison and the report;
// one line for each, saying what it showed or why it is left out.
void reread_recordings(const ProfileFile& file, StudioProfile* out) {
  namespace fs = std::filesystem;
  const auto is_file = [](const std::string& path) {
    // With an error code, a path that can't be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(fs::path(path), ec);
  };
  for (const std::string& name : file.recordings) {
    ImportInput input;
    std::string error;
    // A name that is a file is one, '@' and all; else FILE@RPM as given.
    if (is_file(name) || !import_parse_input(name, &input, &error)) {
      // Starts from a blank input, so that nothing a failed parse may have set carries over into
      // the plain path.
      input = ImportInput{};
      input.arg = input.path = name;
    }
    // A relative name is tried from the working directory first, then from the profile's:
    // "rec/idle.wav" in "/a/truck.esprofile" becomes "/a/rec/idle.wav".
    if (!fs::path(input.path).is_absolute() && !is_file(input.path)) {
      input.path = (fs::path(out->path).parent_path() / input.path).string();
    }
    if (!is_file(input.path)) {
      out->lines.push_back(name + ": not found, so the report and the comparison show the profile alone");
      continue;
    }
    ImportRecording rec;
    if (!import_read_recording(input, file.options, &rec, &error)) {
      out->lines.push_back(error + "; the report and the comparison show the profile alone");
      continue;
    }
    // Reached only after a complete read, so recordings may hold fewer entries than
    // file.recordings, and an index into one is no index into the other.
    out->recordings.push_back(std::move(rec));
  }
}

// The lines of a saved profile: what it was made from, then its banks.
void describe_file(const ProfileFile& file, StudioProfile* out) {
  std::string from = out->path + ": a saved profile";
  for (size_t i = 0; i < file.recordings.size(); ++i) from += (i == 0 ? ", made from " : ", ") + file.recordings[i];
  out->lines.push_back(from);
  // Must come before describe_recordings, which reports what this call puts into out->recordings.
  reread_recordings(file, out);
  describe_recordings(out);
  char line[512];
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      std::snprintf(line, sizeof line, "%s: %d grains of %d samples", engine_bank_names[layer][band],
                    GRAINS_PER_BANK, file.banks[layer][band].length);
      out->lines.push_back(line);
    }
  }
}

// A saved profile: named so, or beginning as one does under another name.
bool is_profile_file(const std::string& path) {
  // The name alone decides first, so a missing file with a profile's name is still treated as a
  // profile, and its reader gives the error.
  if (profile_file_named(path)) return true;
  uint8_t head[8];
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that can't be opened is no profile here; studio_load then hands it to the importer,
  // whose message is shown.
  if (f == nullptr) return false;
  const size_t got = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  // A file shorter than 8 bytes gives a smaller count, so only bytes really read are judged.
  return profile_file_magic(head, got);
}

}  // namespace

// Expects a fresh StudioProfile: lines and, for a saved profile, recordings are appended to, and
// nothing here clears them. After a failure *out may be partly filled. A saved profile goes from
// the read step straight to the preview step, as no grains are chosen.
int studio_load(const std::vector<std::string>& paths, const ImportOptions& options, const std::string& report_png,
                const StudioProgress& progress, StudioProfile* out, std::string* error) {
  if (paths.empty()) {
    *error = "no file to open";
    return 0;
  }
  out->path = paths[0];
  out->options = options;
  progress(STUDIO_STEP_READ);
  const bool saved = is_profile_file(paths[0]);
  // Refuses a mixture before anything is imported. The message names the first file if that is the
  // saved profile, else the first later one that is.
  for (size_t i = 1; i < paths.size(); ++i) {
    if (saved || is_profile_file(paths[i])) {
      *error = paths[saved ? 0 : i] + ": a saved profile opens on its own, not together with other files";
      return 0;
    }
  }
  if (saved) {
    ProfileFile file;
    if (!profile_file_read(paths[0], &file, error) || !profile_file_to_import(file, &out->profile, error)) return 0;
    // Replaces the caller's options with the file's, because studio_save_profile writes these out
    // again with the banks.
    out->options = file.options;
    describe_file(file, out);
  } else {
    // Sized up front so that recordings[i] belongs to paths[i]; unlike for a saved profile, one
    // unreadable recording fails the whole load.
    out->recordings.resize(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      // A whole path is a file, never FILE@RPM: the window gives files only.
      ImportInput input;
      input.arg = paths[i];
      input.path = paths[i];
      if (!import_read_recording(input, options, &out->recordings[i], error)) return 0;
    }
    out->from_recording = true;
    progress(STUDIO_STEP_GRAINS);
    if (!import_build_profile(out->recordings, &out->profile, error)) return 0;
    describe_recordings(out);
    describe_banks(out);
  }
  // For a saved profile this is the first recording that could be read again, not necessarily the
  // first it names.
  if (!out->recordings.empty()) {
    const std::vector<float>& x = out->recordings[0].x;
    out->source.resize(x.size());
    std::transform(x.begin(), x.end(), out->source.begin(), profile_pcm16);
  }

  progress(STUDIO_STEP_PREVIEW);
  // The banks must be made before the preview, which is rendered from them; *out owns them, so
  // their table lasts only as long as the profile does.
  out->banks = std::make_unique<ImportBanks>();
  import_make_banks(out->profile, out->banks.get());
  out->preview = import_render_preview(*out->banks);
  if (!report_png.empty()) {
    progress(STUDIO_STEP_REPORT);
    if (!import_write_report(report_png, out->recordings, out->preview, error)) return 0;
  }
  return 1;
}

int studio_save_profile(const std::string& path, const StudioProfile* profile, std::string* error) {
  ProfileFile file;
  const int made = profile != nullptr ? profile_file_from_import(profile->profile, profile->options, &file, error)
                                      : profile_file_from_table(engine_banks, &file, error);
  // The file is written only if the conversion succeeded, so a failed one leaves the path
  // untouched.
  return made && profile_file_write(path, file, error);
}

std::vector<int16_t> studio_render_steady(const GrainRef* const banks[3][3], float rpm, double seconds) {
  EngineSound engine;
  engine_init(&engine);
  engine_set_banks(&engine, banks);
  engine_set_rpm(&engine, rpm);
  engine_set_running(&engine, 1);
  // Rounds to whole samples and turns a negative length into 0: 0.5 s gives 6000.
  const size_t count = static_cast<size_t>(std::max(0.0, std::round(seconds * 12000.0)));
  // The lead-in is rendered with the run and then dropped: 10 s renders 42000 + 120000 samples and
  // returns the last 120000.
  std::vector<float> block(STUDIO_RUN_LEAD_IN + count);
  engine_generate_block(&engine, ENGINE_SOUND_DT, block.data(), static_cast<int>(block.size()));
  std::vector<int16_t> out(count);
  std::transform(block.begin() + STUDIO_RUN_LEAD_IN, block.end(), out.begin(), engine_sample_s16);
  return out;
}

std::vector<int16_t> studio_resample(const std::vector<int16_t>& samples, int rate) {
  // Returns early so that samples at the profile's rate skip the trip through float.
  if (rate == PROFILE_RATE) return samples;
  std::vector<float> x(samples.size());
  std::transform(samples.begin(), samples.end(), x.begin(),
                 [](int16_t v) { return static_cast<float>(v) / 32767.0f; });
  const std::vector<float> y = profile_resample(x, PROFILE_RATE, rate);
  std::vector<int16_t> out(y.size());
  std::transform(y.begin(), y.end(), out.begin(), profile_pcm16);
  return out;
}

int studio_output_path(const std::string& path, const std::string& extension, std::string* out,
                       std::string* error) {
  // Only the part after the last slash is searched, so a dot in a directory doesn't count:
  // "/a.b/run" becomes "/a.b/run.wav".
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A leading dot alone is no extension, so ".run" gets one added.
  if (dot == std::string::npos || dot == 0) {
    *out = path + extension;
    return 1;
  }
  std::string given = name.substr(dot);
  // Compares in lower case, so "RUN.WAV" passes and keeps its spelling; `extension` itself must be
  // lower case with its dot. The unsigned char keeps bytes above 127 from reaching tolower as
  // negative values.
  std::transform(given.begin(), given.end(), given.begin(), [](unsigned char c) { return std::tolower(c); });
  if (given != extension) {
    *error = path + ": a name ending in " + name.substr(dot) + " would not hold what it says; this file is " +
             extension;
    return 0;
  }
  *out = path;
  return 1;
}

int studio_write_wav(const std::string& path, const std::vector<int16_t>& samples, int rate,
                     std::string* error) {
  // The size is tested first, so the cast to int32_t can't overflow.
  if (samples.size() > 2147483629u ||
      !wav_write_mono16(path.c_str(), samples.data(), static_cast<int32_t>(samples.size()), rate)) {
    *error = path + ": cannot be written (" + std::strerror(errno) + ")";
    return 0;
  }
  return 1;
}
