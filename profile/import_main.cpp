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
// terminal. The outputs are written all or none, each through a temporary
// file beside it (file_set.h), once everything is computed; an output that
// is an input or named twice is refused before anything is read. Exit
// status 0; 1 when an input is bad (one line on standard error naming the
// file and what is wrong, nothing written) or an output cannot be written
// (none is); 2 for a bad command line (one line saying what is wrong).
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "file_replace.h"
#include "file_set.h"
#include "profile_args.h"
#include "profile_file.h"
#include "profile_import.h"
#include "profile_picture.h"
#include "wav_writer.h"

namespace {

struct Options {
  ImportOptions import;
  std::string out, preview, report, save;
  std::vector<std::string> inputs;
};

const char* const OPERAND_HELP[] = {
    "FILE                   a recording, its speed tracked from its firing rate",
    "FILE@RPM               one held at a steady speed",
    "FILE@RPM1-RPM2         one whose speed rose or fell evenly over the file",
    nullptr,
};

const ProfileArgsProgram PROGRAM = {
    "engine_sound_import", ES_VERSION, "FILE[@RPM[-RPM]]...",
    "Grain banks cut from recordings of your own engine.", OPERAND_HELP,
    "engine_sound_import --preview mine.wav --save mine.esprofile idle.wav run.flac@800-2400"};

// The option that names an output of the kind `extension` says.
ProfileArgsOption output(const char* name, const char* value, const char* help, std::string* to,
                         const char* extension, const char* kind) {
  return {name, value, help, [=](const char* v) -> std::string {
            if (!profile_args_extension(v, extension)) {
              return std::string("writes ") + kind + ", so its name ends in " + extension;
            }
            *to = v;
            return "";
          }};
}

// -1 to go on, else the exit status.
int parse(int argc, char** argv, Options* o) {
  auto rpm = [](double* to) {
    return [to](const char* v) -> std::string {
      return profile_args_rpm(v, to) ? "" : "not a speed from 100 to 10000 rpm";
    };
  };
  const std::vector<ProfileArgsOption> options = {
      {"--cylinders", "N", "cylinders of the four-stroke engine, 1 to 16 (default 4)",
       [o](const char* v) -> std::string {
         return profile_args_cylinders(v, &o->import.cylinders) ? "" : "not a whole number from 1 to 16";
       }},
      {"--min-rpm", "R", "slowest speed the track looks for (default 300)", rpm(&o->import.min_rpm)},
      {"--max-rpm", "R", "fastest speed the track looks for (default 7200)", rpm(&o->import.max_rpm)},
      output("--out", "FILE.cpp", "the banks as an engine_grains.cpp, for cmake -DES_GRAINS=FILE.cpp", &o->out,
             ".cpp", "C++ source"),
      output("--preview", "FILE.wav", "idle and a 480-2200-480 rpm sweep with the new banks", &o->preview, ".wav",
             "a WAV file"),
      output("--report", "FILE.png", "spectrograms and measures of the recordings and the preview", &o->report,
             ".png", "a PNG picture"),
      output("--save", "FILE.esprofile", "the profile as a file the studio opens", &o->save, PROFILE_FILE_EXTENSION,
             "a profile file"),
  };
  const int status = profile_args_parse(argc, argv, PROGRAM, options, &o->inputs);
  if (status >= 0) return status;
  if (o->import.min_rpm >= o->import.max_rpm) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "--min-rpm %g is not below --max-rpm %g", o->import.min_rpm, o->import.max_rpm);
    return profile_args_refuse(PROGRAM, buf);
  }
  if (o->inputs.empty()) return profile_args_refuse(PROGRAM, "no recording given");
  return -1;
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
  file_replace_handle_signals();
  Options o;
  const int status = parse(argc, argv, &o);
  if (status >= 0) return status;
  show_progress = isatty(STDERR_FILENO) != 0;

  // Every input is read and checked before anything is printed or written.
  std::vector<ImportInput> inputs(o.inputs.size());
  std::vector<std::string> input_paths;
  std::string error;
  for (size_t i = 0; i < o.inputs.size(); ++i) {
    if (!import_parse_input(o.inputs[i], &inputs[i], &error)) return profile_args_refuse(PROGRAM, error);
    input_paths.push_back(inputs[i].path);
  }
  std::vector<std::string> output_paths;
  for (const std::string* name : {&o.out, &o.save, &o.preview, &o.report}) {
    if (!name->empty()) output_paths.push_back(*name);
  }
  if (!file_set_check_names(output_paths, input_paths, &error)) return profile_args_refuse(PROGRAM, error);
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

  // Each output's content first, then all of them written together.
  FileSet outputs;
  const std::string source = o.out.empty() ? std::string() : import_profile_source(profile);
  if (!o.out.empty()) {
    file_set_add(&outputs, o.out,
                 [&](std::FILE* f) { return std::fwrite(source.data(), 1, source.size(), f) == source.size(); });
  }
  std::vector<uint8_t> saved;
  if (!o.save.empty()) {
    ProfileFile file;
    if (!profile_file_from_import(profile, o.import, &file, &error) || !profile_file_encode(file, &saved, &error)) {
      return fail(o.save + ": " + error);
    }
    file_set_add(&outputs, o.save,
                 [&](std::FILE* f) { return std::fwrite(saved.data(), 1, saved.size(), f) == saved.size(); });
  }
  std::vector<int16_t> preview;
  std::unique_ptr<cairo_surface_t, SurfaceCloser> report;
  if (!o.preview.empty() || !o.report.empty()) {
    progress("rendering the preview");
    ImportBanks banks;
    import_make_banks(profile, &banks);
    preview = import_render_preview(banks);
  }
  if (!o.preview.empty()) {
    file_set_add(&outputs, o.preview, [&](std::FILE* f) {
      return wav_write_mono16_to(f, preview.data(), static_cast<int32_t>(preview.size()), PROFILE_RATE);
    });
  }
  if (!o.report.empty()) {
    progress("drawing " + o.report);
    report.reset(import_draw_report(recordings, preview, &error));
    if (report == nullptr) return fail(o.report + ": " + error);
    file_set_add(&outputs, o.report, [&](std::FILE* f) { return profile_png_write_to(f, report.get()); });
  }
  progress("writing the outputs");
  if (!file_set_write(outputs, &error)) return fail(error);
  return 0;
}
