// SPDX-License-Identifier: MIT
// engine_sound_import: grain banks cut from recordings of your own engine.
//
//   engine_sound_import [options] INPUT...
//     INPUT              FILE (speed tracked), FILE@RPM (steady) or
//                        FILE@RPM1-RPM2 (a linear ramp over the file)
//     --cylinders N      cylinders of the four-stroke engine (default 4)
//     --min-rpm R        slowest speed the track looks for (default 300)
//     --max-rpm R        fastest speed the track looks for (default 7200)
//     --out FILE.cpp     the banks as an engine_grains.cpp, to build with
//                        cmake -DES_GRAINS=FILE.cpp
//     --preview FILE.wav idle and a 480 -> 2200 -> 480 rpm sweep through the
//                        synthesiser with the new banks
//     --report FILE.png  spectrograms of the recordings and the preview, and
//                        their analysis table
//     --save FILE.esprofile
//                        the profile as a file the studio opens and
//                        engine_sound_convert turns into an engine_grains.cpp
//
// Standard output: one line per recording, "FILE: N firing events,
// LO-HI rpm (median M)", then one line per bank with its grain count and
// where the grains came from. Progress goes to standard error when it is a
// terminal. Exit status 0; 1 when an input is bad (one line on standard
// error naming the file and what is wrong, nothing written) or an output
// cannot be written; 2 for a bad command line.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "profile_args.h"
#include "profile_file.h"
#include "profile_import.h"
#include "wav_writer.h"

namespace {

struct Options {
  ImportOptions import;
  std::string out, preview, report, save;
  std::vector<std::string> inputs;
};

int usage() {
  std::fprintf(stderr,
               "usage: engine_sound_import [--cylinders N] [--min-rpm R] [--max-rpm R] [--out FILE.cpp]\n"
               "                           [--preview FILE.wav] [--report FILE.png] [--save FILE.esprofile]\n"
               "                           FILE[@RPM[-RPM]]...\n");
  return 2;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    double v = 0.0;
    int n = 0;
    if (a == "--out" && has_value) {
      o->out = argv[++i];
    } else if (a == "--preview" && has_value) {
      o->preview = argv[++i];
    } else if (a == "--report" && has_value) {
      o->report = argv[++i];
    } else if (a == "--save" && has_value && profile_file_named(argv[i + 1])) {
      o->save = argv[++i];
    } else if (a == "--cylinders" && has_value && profile_args_cylinders(argv[++i], &n)) {
      o->import.cylinders = n;
    } else if (a == "--min-rpm" && has_value && profile_args_positive(argv[++i], &v)) {
      o->import.min_rpm = v;
    } else if (a == "--max-rpm" && has_value && profile_args_positive(argv[++i], &v)) {
      o->import.max_rpm = v;
    } else if (!a.empty() && a[0] != '-') {
      o->inputs.push_back(a);
    } else {
      return false;
    }
  }
  return !o->inputs.empty() && o->import.max_rpm > o->import.min_rpm;
}

bool show_progress = false;

void progress(const std::string& what) {
  if (show_progress) std::fprintf(stderr, "engine_sound_import: %s...\n", what.c_str());
}

int fail(const std::string& error) {
  std::fprintf(stderr, "engine_sound_import: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  show_progress = isatty(STDERR_FILENO) != 0;

  // Every input is read and checked before anything is printed or written.
  std::vector<ImportInput> inputs(o.inputs.size());
  std::string error;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    if (!import_parse_input(o.inputs[i], &inputs[i], &error)) return fail(error);
  }
  std::vector<ImportRecording> recordings(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    progress("reading " + inputs[i].arg);
    if (!import_read_recording(inputs[i], o.import, &recordings[i], &error)) return fail(error);
    const std::string warning = import_recording_warning(recordings[i]);
    if (!warning.empty()) std::fprintf(stderr, "engine_sound_import: warning: %s\n", warning.c_str());
  }
  progress("choosing grains and matching levels");
  ImportProfile profile;
  if (!import_build_profile(recordings, &profile, &error)) return fail(error);

  for (const ImportRecording& rec : recordings) {
    std::vector<double> rpm = rec.event_rpm;
    std::sort(rpm.begin(), rpm.end());
    // In the engine's own speed; the profile plays them at the four-cylinder one.
    const double own = 4.0 / rec.cylinders;
    const double median = rpm[rpm.size() / 2];
    std::printf("%s: %zu firing events, %.0f-%.0f rpm (median %.0f)\n", rec.input.arg.c_str(), rec.events.size(),
                rpm.front() * own, rpm.back() * own, median * own);
    if (rec.cylinders != 4) {
      std::printf("%s: %d cylinders at %.0f rpm fire as four do at %.0f rpm: the profile plays its firings at the "
                  "four-cylinder speeds (%.0f-%.0f rpm)\n",
                  rec.input.arg.c_str(), rec.cylinders, median * own, median, rpm.front(), rpm.back());
    }
  }
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      std::printf("%s: %d grains: %s\n", engine_bank_names[layer][band], GRAINS_PER_BANK,
                  profile.source[layer][band].c_str());
    }
  }
  std::fflush(stdout);

  if (!o.out.empty()) {
    progress("writing " + o.out);
    if (!import_write_text(o.out, import_profile_source(profile), &error)) return fail(error);
  }
  if (!o.save.empty()) {
    progress("writing " + o.save);
    ProfileFile file;
    if (!profile_file_from_import(profile, o.import, &file, &error)) return fail(o.save + ": " + error);
    if (!profile_file_write(o.save, file, &error)) return fail(error);
  }
  if (!o.preview.empty() || !o.report.empty()) {
    progress("rendering the preview");
    ImportBanks banks;
    import_make_banks(profile, &banks);
    const std::vector<int16_t> preview = import_render_preview(banks);
    if (!o.preview.empty() &&
        !wav_write_mono16(o.preview.c_str(), preview.data(), static_cast<int32_t>(preview.size()), PROFILE_RATE)) {
      return fail(o.preview + ": cannot be written");
    }
    if (!o.report.empty()) {
      progress("drawing " + o.report);
      if (!import_write_report(o.report, recordings, preview, &error)) return fail(error);
    }
  }
  return 0;
}
