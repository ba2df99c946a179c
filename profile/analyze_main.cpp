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
//     --png FILE       spectrogram picture, one column per input
//
// Exit status 0 when every file was read, 1 when one could not be read or the
// picture not written, 2 for a bad command line.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "profile_analysis.h"
#include "profile_args.h"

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

int usage() {
  std::fprintf(stderr,
               "usage: engine_sound_analyze [--cylinders N] [--from S] [--to S] [--hop S] [--rpm R,R...]\n"
               "                            [--min-rpm R] [--max-rpm R] [--fixed-rpm R] [--track] [--png FILE] FILE...\n");
  return 2;
}

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    double v = 0.0;
    int n = 0;
    if (a == "--track") {
      o->track = true;
    } else if (a == "--png" && has_value) {
      o->png = argv[++i];
    } else if (a == "--cylinders" && has_value && profile_args_cylinders(argv[++i], &n)) {
      o->cylinders = n;
    } else if (a == "--from" && has_value && profile_args_number(argv[++i], &v) && v >= 0) {
      o->from_s = v;
    } else if (a == "--to" && has_value && profile_args_positive(argv[++i], &v)) {
      o->to_s = v;
    } else if (a == "--min-rpm" && has_value && profile_args_positive(argv[++i], &v)) {
      o->min_rpm = v;
    } else if (a == "--max-rpm" && has_value && profile_args_positive(argv[++i], &v)) {
      o->max_rpm = v;
    } else if (a == "--fixed-rpm" && has_value && profile_args_positive(argv[++i], &v)) {
      o->fixed_rpm = v;
    } else if (a == "--hop" && has_value && profile_args_positive(argv[++i], &v)) {
      o->hop_s = v;
    } else if (a == "--rpm" && has_value) {
      std::string list = argv[++i];
      size_t pos = 0;
      while (pos <= list.size()) {
        const size_t comma = std::min(list.find(',', pos), list.size());
        if (!profile_args_positive(list.substr(pos, comma - pos).c_str(), &v)) return false;
        o->rpms.push_back(v);
        pos = comma + 1;
      }
    } else if (!a.empty() && a[0] != '-') {
      o->files.push_back(a);
    } else {
      return false;
    }
  }
  return !o->files.empty() && o->max_rpm > o->min_rpm;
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

// The windows to measure: a regular series, or one per asked speed.
std::vector<double> window_starts(const Options& o, const std::vector<float>& x, const ProfileTrack& track) {
  std::vector<double> starts;
  const double duration = profile_duration(x);
  if (o.rpms.empty()) {
    const double end = o.to_s > 0.0 ? std::min(o.to_s, duration) : duration;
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
  Options o;
  if (!parse(argc, argv, &o)) return usage();
  int status = 0;
  std::vector<std::vector<float>> signals(o.files.size());
  std::vector<ProfileTrack> tracks(o.files.size());
  ProfileTrackOptions track_options;
  track_options.min_hz = profile_rate_from_rpm(o.min_rpm, o.cylinders);
  track_options.max_hz = profile_rate_from_rpm(o.max_rpm, o.cylinders);
  for (size_t f = 0; f < o.files.size(); ++f) {
    std::string error;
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
    std::printf("%s: %.2f s, %d cylinders, %zu windows of 1 s\n", o.files[f].c_str(), profile_duration(x),
                o.cylinders, starts.size());
    if (o.track) {
      std::printf("  firing-rate track (s: Hz rpm strength)\n");
      for (size_t i = 0; i < tracks[f].rate_hz.size(); ++i) {
        std::printf("    %6.2f: %6.1f %6.0f %5.2f\n", static_cast<double>(i) * tracks[f].hop_s, tracks[f].rate_hz[i],
                    profile_rpm_from_rate(tracks[f].rate_hz[i], o.cylinders), tracks[f].strength[i]);
      }
    }
    if (starts.empty()) continue;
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
  if (!o.png.empty()) {
    std::vector<ProfileSpectrogramInput> inputs;
    for (size_t f = 0; f < o.files.size(); ++f) {
      if (signals[f].empty()) continue;
      std::string label = o.files[f];
      const size_t slash = label.find_last_of('/');
      if (slash != std::string::npos) label = label.substr(slash + 1);
      inputs.push_back({label, &signals[f], &tracks[f]});
    }
    std::string error;
    if (!profile_write_spectrogram_png(o.png.c_str(), inputs, &error)) {
      std::fprintf(stderr, "engine_sound_analyze: %s\n", error.c_str());
      status = 1;
    } else {
      std::printf("wrote %s\n", o.png.c_str());
    }
  }
  return status;
}
