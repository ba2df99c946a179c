// SPDX-License-Identifier: MIT
// engine_sound_analyze: measures engine recordings (or renders) window by
// window, the way their realism is compared.
//
//   engine_sound_analyze [options] FILE...
//     --cylinders N    cylinders of the four-stroke engine (default 4)
//     --from S         first window starts at S seconds (default 0.5)
//     --to S           last window ends by S seconds (default: the end)
//     --hop S          windows start every S seconds (default 1)
//     --rpm R,R,...    instead: for each speed, the 1 s window whose mean
//                      tracked speed is the first within 5 rpm of it, or
//                      else the nearest
//     --min-rpm R      slowest speed the track looks for (default 300)
//     --max-rpm R      fastest speed the track looks for (default 7200)
//     --fixed-rpm R    no tracking: the engine runs at R rpm throughout
//     --track          also print the firing-rate track, every 0.05 s
//     --png FILE.png   spectrogram picture, one column per input
//
// Exit status 0 when every file was read, 1 when one could not be read (the
// others are still measured, the picture is then not written) or the
// picture not written, 2 for a bad command line (one line saying what is
// wrong, before any file is read).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "profile_analysis.h"
#include "profile_args.h"
#include "file_replace.h"
#include "file_set.h"

namespace {

struct Options {
  int cylinders = 4;
  double from_s = 0.5;
  double to_s = -1.0;
  double hop_s = 1.0;
  std::vector<double> rpms;
  double min_rpm = 300.0;
  double max_rpm = 7200.0;
  double fixed_rpm = 0.0;
  bool track = false;
  std::string png;
  std::vector<std::string> files;
};

const ProfileArgsProgram PROGRAM = {
    "engine_sound_analyze", ES_VERSION, "FILE...",
    "Measures engine recordings window by window, the way their realism is compared.", nullptr,
    "engine_sound_analyze --min-rpm 800 --png truck.png truck.wav"};

// The shortest step between windows: the firing-rate track's own.
constexpr double MIN_HOP_S = 0.05;
constexpr size_t MAX_SPEEDS = 100;

// -1 to go on, else the exit status.
int parse(int argc, char** argv, Options* o) {
  auto seconds = [](double* to, double least, const char* why) {
    return [=](const char* v) -> std::string {
      double s = 0.0;
      if (!profile_args_number(v, &s) || s < least || s > PROFILE_READ_MAX_SECONDS) return why;
      *to = s;
      return "";
    };
  };
  auto rpm = [](double* to) {
    return [to](const char* v) -> std::string {
      return profile_args_rpm(v, to) ? "" : "not a speed from 100 to 10000 rpm";
    };
  };
  bool to_given = false;
  const std::vector<ProfileArgsOption> options = {
      {"--cylinders", "N", "cylinders of the four-stroke engine, 1 to 16 (default 4)",
       [o](const char* v) -> std::string {
         return profile_args_cylinders(v, &o->cylinders) ? "" : "not a whole number from 1 to 16";
       }},
      {"--from", "S", "first window starts at S seconds (default 0.5)",
       seconds(&o->from_s, 0.0, "not a time from 0 to 600 s")},
      {"--to", "S", "last window ends by S seconds (default: the end)",
       [&, take = seconds(&o->to_s, 1e-9, "not a time above 0 and up to 600 s")](const char* v) {
         to_given = true;
         return take(v);
       }},
      {"--hop", "S", "windows start every S seconds (default 1)",
       seconds(&o->hop_s, MIN_HOP_S, "not a step from 0.05 to 600 s")},
      {"--rpm", "R,R...", "instead: for each speed the 1 s window nearest it",
       [o](const char* v) -> std::string {
         const std::string list = v;
         for (size_t pos = 0; pos <= list.size();) {
           const size_t comma = std::min(list.find(',', pos), list.size());
           double r = 0.0;
           if (!profile_args_rpm(list.substr(pos, comma - pos).c_str(), &r)) {
             return "not a list of speeds from 100 to 10000 rpm";
           }
           if (o->rpms.size() == MAX_SPEEDS) return "more than 100 speeds";
           o->rpms.push_back(r);
           pos = comma + 1;
         }
         return "";
       }},
      {"--min-rpm", "R", "slowest speed the track looks for (default 300)", rpm(&o->min_rpm)},
      {"--max-rpm", "R", "fastest speed the track looks for (default 7200)", rpm(&o->max_rpm)},
      {"--fixed-rpm", "R", "no tracking: the engine runs at R rpm throughout", rpm(&o->fixed_rpm)},
      {"--track", nullptr, "also print the firing-rate track, every 0.05 s",
       [o](const char*) -> std::string {
         o->track = true;
         return "";
       }},
      {"--png", "FILE.png", "spectrogram picture, one column per input",
       [o](const char* v) -> std::string {
         if (!profile_args_extension(v, ".png")) return "writes a PNG picture, so its name ends in .png";
         o->png = v;
         return "";
       }},
  };
  const int status = profile_args_parse(argc, argv, PROGRAM, options, &o->files);
  if (status >= 0) return status;
  char buf[96];
  if (o->min_rpm >= o->max_rpm) {
    std::snprintf(buf, sizeof buf, "--min-rpm %g is not below --max-rpm %g", o->min_rpm, o->max_rpm);
    return profile_args_refuse(PROGRAM, buf);
  }
  if (to_given && o->to_s <= o->from_s) {
    std::snprintf(buf, sizeof buf, "--to %g is not after --from %g", o->to_s, o->from_s);
    return profile_args_refuse(PROGRAM, buf);
  }
  if (o->files.empty()) return profile_args_refuse(PROGRAM, "no recording given");
  return -1;
}

void print_header() {
  std::printf("  %-11s %7s %6s %8s %9s %8s %7s %7s %8s %6s %9s %9s\n", "window s", "f0 Hz", "rpm", "RMS dB",
              "centr Hz", "flatness", "crest", "H1 dB", "H/gap dB", "depth", "depth>300", "pulse CoV");
}

void print_row(const char* label, const ProfileMeasures& m, int cylinders) {
  std::printf("  %-11s %7.1f %6.0f %8.1f %9.0f %8.3f %7.1f %7.1f %8.1f %6.2f %9.2f %9.2f\n", label, m.rate_hz,
              profile_rpm_from_rate(m.rate_hz, cylinders), 20.0 * std::log10(m.rms), m.centroid_hz, m.flatness,
              m.crest_db, m.h1_share_db, m.harmonic_gap_db, m.depth, m.depth_hp300, m.pulse_cov);
}

// Where the last window must end by: --to, or the recording's end.
double windows_end(const Options& o, double duration) { return o.to_s > 0.0 ? std::min(o.to_s, duration) : duration; }

// The windows to measure: a regular series, or one per asked speed.
std::vector<double> window_starts(const Options& o, const std::vector<float>& x, const ProfileTrack& track) {
  std::vector<double> starts;
  const double duration = profile_duration(x);
  if (o.rpms.empty()) {
    const double end = windows_end(o, duration);
    for (double t = o.from_s; t + 1.0 <= end + 1e-9; t += o.hop_s) starts.push_back(t);
    return starts;
  }
  for (double rpm : o.rpms) {
    double best_t = -1.0, best_d = 1e300;
    for (double t = o.from_s; t + 1.0 <= duration + 1e-9; t += 0.05) {
      const double r = profile_rpm_from_rate(profile_track_mean_rate(track, t, 1.0), o.cylinders);
      const double d = std::fabs(r - rpm);
      if (d < best_d - 1e-9 && best_d > 5.0) {
        best_d = d;
        best_t = t;
      }
    }
    if (best_t >= 0.0) starts.push_back(best_t);
  }
  return starts;
}

}  // namespace

int main(int argc, char** argv) {
  file_replace_handle_signals();
  Options o;
  const int parsed = parse(argc, argv, &o);
  if (parsed >= 0) return parsed;
  std::string error;
  if (!o.png.empty() && !file_set_check_names({o.png}, o.files, &error)) return profile_args_refuse(PROGRAM, error);
  int status = 0;
  std::vector<std::vector<float>> signals(o.files.size());
  std::vector<ProfileTrack> tracks(o.files.size());
  ProfileTrackOptions track_options;
  track_options.min_hz = profile_rate_from_rpm(o.min_rpm, o.cylinders);
  track_options.max_hz = profile_rate_from_rpm(o.max_rpm, o.cylinders);
  for (size_t f = 0; f < o.files.size(); ++f) {
    if (!profile_read_audio(o.files[f].c_str(), &signals[f], &error)) {
      std::fprintf(stderr, "engine_sound_analyze: %s\n", error.c_str());
      status = 1;
      continue;
    }
    const std::vector<float>& x = signals[f];
    if (o.fixed_rpm > 0.0) {
      tracks[f].rate_hz.assign(static_cast<size_t>(profile_duration(x) / tracks[f].hop_s) + 1,
                               profile_rate_from_rpm(o.fixed_rpm, o.cylinders));
      tracks[f].strength.assign(tracks[f].rate_hz.size(), 1.0);
    } else {
      tracks[f] = profile_track_firing(x, track_options);
    }
    const std::vector<double> starts = window_starts(o, x, tracks[f]);
    if (starts.empty()) {
      // Nothing to measure is an answer the user did not ask for: said, and
      // the run fails, so no picture is drawn either.
      const double duration = profile_duration(x);
      const double end = windows_end(o, duration);
      if (o.from_s >= end) {
        std::fprintf(stderr, "engine_sound_analyze: %s: nothing to measure from %.2f s: the recording is %.2f s long\n",
                     o.files[f].c_str(), o.from_s, duration);
      } else {
        std::fprintf(stderr, "engine_sound_analyze: %s: no 1 s window fits between %.2f s and %.2f s\n",
                     o.files[f].c_str(), o.from_s, end);
      }
      status = 1;
      continue;
    }
    std::printf("%s: %.2f s, %d cylinders, %zu windows of 1 s\n", o.files[f].c_str(), profile_duration(x),
                o.cylinders, starts.size());
    if (o.track) {
      std::printf("  firing-rate track (s: Hz rpm strength)\n");
      for (size_t i = 0; i < tracks[f].rate_hz.size(); ++i) {
        std::printf("    %6.2f: %6.1f %6.0f %5.2f\n", static_cast<double>(i) * tracks[f].hop_s, tracks[f].rate_hz[i],
                    profile_rpm_from_rate(tracks[f].rate_hz[i], o.cylinders), tracks[f].strength[i]);
      }
    }
    print_header();
    ProfileMeasures mean{};
    for (double t : starts) {
      const ProfileMeasures m = profile_measure_window(x, t, 1.0, tracks[f]);
      char label[32];
      std::snprintf(label, sizeof label, "%.2f-%.2f", m.t0_s, m.t0_s + m.len_s);
      print_row(label, m, o.cylinders);
      const double k = 1.0 / static_cast<double>(starts.size());
      mean.rate_hz += m.rate_hz * k;
      mean.rms += m.rms * k;
      mean.centroid_hz += m.centroid_hz * k;
      mean.flatness += m.flatness * k;
      mean.crest_db += m.crest_db * k;
      mean.h1_share_db += m.h1_share_db * k;
      mean.harmonic_gap_db += m.harmonic_gap_db * k;
      mean.depth += m.depth * k;
      mean.depth_hp300 += m.depth_hp300 * k;
      mean.pulse_cov += m.pulse_cov * k;
    }
    if (starts.size() > 1) print_row("mean", mean, o.cylinders);
  }
  if (!o.png.empty() && status == 0) {
    std::vector<ProfileSpectrogramInput> inputs;
    for (size_t f = 0; f < o.files.size(); ++f) {
      if (signals[f].empty()) continue;
      std::string label = o.files[f];
      const size_t slash = label.find_last_of('/');
      if (slash != std::string::npos) label = label.substr(slash + 1);
      inputs.push_back({label, &signals[f], &tracks[f]});
    }
    if (!profile_write_spectrogram_png(o.png.c_str(), inputs, &error)) {
      std::fprintf(stderr, "engine_sound_analyze: %s\n", error.c_str());
      status = 1;
    } else {
      std::printf("wrote %s\n", o.png.c_str());
    }
  }
  return status;
}
