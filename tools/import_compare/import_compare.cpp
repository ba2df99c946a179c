// SPDX-License-Identifier: MIT
// Measures how close an imported profile sounds to the recording it was cut
// from: imports each recording alone with the importer's defaults (tracked
// speed, no hints), plays the new banks steady at the speed of each 1 s
// window of the recording (four-cylinder equivalent, 480-2200 rpm) and
// measures source and render the same way. Prints one line per recording:
//
//   band   level-normalised 1/3-octave band levels 100 Hz-5 kHz, RMS of the
//          difference, dB (median over the windows)
//   hgap   harmonic-to-gap, source and render, dB (medians)
//   d300   modulation depth above 300 Hz, source and render (medians)
//   cov    pulse-energy CoV, source and render (medians)
//   below  the largest depth above 300 Hz of the render from 800 rpm up to
//          the recording's slowest speed (where the banks are borrowed), or
//          "-" when the recording reaches down to 800 rpm
//   reads  how many of the renders the analysis program's firing-rate track
//          (its default range) reads within 5 % of the speed they play at,
//          on the first 3 s of each; and how many of the eight 3 s stretches
//          of 24 s of each render (one stretch can be read right or wrong by
//          chance where the render's lines are faint)
//   track  with --truth LO-HI (rpm, the recording's own cylinders): the
//          default track's median error against a track searched only in
//          LO-HI
//
// With --bands, a second line: each 1/3-octave band's median difference,
// render less source, dB (the levels normalised as for "band").
//
// With --long, the render's band, hgap, d300 and cov for each window are the
// medians over the 24 one-second stretches of its 24 s instead of its first
// second: a steady render's figures move from second to second with the
// grains the draw meets (harmonic-to-gap by up to 2 dB), and the longer
// reading tells a change of the banks from one lucky or unlucky second.
//
// and, with --pictures DIR, DIR/NAME.png: the recording beside the render
// played at the recording's tracked speed, as spectrograms.
//
// Usage: import_compare [--cylinders N] [--truth LO-HI] [--pictures DIR] [--bands] [--long] FILE
// A recording the importer refuses prints its one line and exit status 1.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine_sound.h"
#include "profile_analysis.h"
#include "profile_import.h"

namespace {

double median(std::vector<double> v) {
  v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The RMS of the band differences of render `b` from source `a`; each
// band's difference (render less source) added to `per_band`.
double band_rms_diff(const std::vector<double>& a, const std::vector<double>& b,
                     std::vector<std::vector<double>>* per_band) {
  const std::vector<double> la = profile_third_octave_levels(a), lb = profile_third_octave_levels(b);
  per_band->resize(la.size());
  double s = 0.0;
  for (size_t i = 0; i < la.size(); ++i) {
    s += (la[i] - lb[i]) * (la[i] - lb[i]);
    (*per_band)[i].push_back(lb[i] - la[i]);
  }
  return std::sqrt(s / static_cast<double>(la.size()));
}

// The banks played steady at `rpm`: started, 3.5 s on, then `seconds_kept`.
std::vector<float> render_steady(const ImportBanks& banks, double rpm, size_t seconds_kept) {
  EngineSound e;
  engine_init(&e);
  engine_set_banks(&e, banks.table);
  engine_set_rpm(&e, static_cast<float>(rpm));
  engine_set_running(&e, 1);
  const size_t settle = 42000;  // past the start-up (2.6 s) and the move to the speed
  std::vector<float> out;
  for (size_t n = 0; n < settle + seconds_kept * 12000; ++n) {
    const float s = engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)) / 32767.0f;
    if (n >= settle) out.push_back(s);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  ImportOptions options;
  double truth_lo = 0.0, truth_hi = 0.0;
  std::string pictures;
  bool bands = false, long_reading = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (!std::strcmp(argv[i], "--cylinders") && i + 1 < argc) {
      options.cylinders = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--truth") && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%lf-%lf", &truth_lo, &truth_hi) != 2) return 2;
    } else if (!std::strcmp(argv[i], "--pictures") && i + 1 < argc) {
      pictures = argv[++i];
    } else if (!std::strcmp(argv[i], "--bands")) {
      bands = true;
    } else if (!std::strcmp(argv[i], "--long")) {
      long_reading = true;
    } else {
      std::fprintf(stderr, "usage: import_compare [--cylinders N] [--truth LO-HI] [--pictures DIR] [--bands] [--long] FILE\n");
      return 2;
    }
  }
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: import_compare [--cylinders N] [--truth LO-HI] [--pictures DIR] [--bands] [--long] FILE\n");
    return 2;
  }
  std::string error;
  ImportInput input;
  ImportRecording rec;
  ImportProfile profile;
  if (!import_parse_input(argv[i], &input, &error) || !import_read_recording(input, options, &rec, &error) ||
      !import_build_profile({rec}, &profile, &error)) {
    std::printf("%s: refused: %s\n", argv[i], error.c_str());
    return 1;
  }
  const std::string warning = import_recording_warning(rec);
  ImportBanks banks;
  import_make_banks(profile, &banks);
  std::vector<std::vector<double>> per_band;
  std::vector<double> band, hgap_s, hgap_r, d300_s, d300_r, cov_s, cov_r;
  constexpr size_t STRETCHES = 8;
  size_t read_right = 0, stretches_right = 0;
  double slowest = 1e9;
  const double duration = profile_duration(rec.x);
  for (double t = 0.0; t + 1.0 <= duration; t += 0.5) {
    const double rate = profile_track_mean_rate(rec.track, t, 1.0);
    const double rpm = profile_rpm_from_rate(rate, 4);
    if (!std::isfinite(rpm)) continue;
    slowest = std::min(slowest, rpm);
    if (rpm < ENGINE_RPM_MIN || rpm > ENGINE_RPM_MAX) continue;
    const ProfileMeasures s = profile_measure_window(rec.x, t, 1.0, rec.track);
    if (!(s.rms > 1e-3)) continue;  // a quiet stretch (a start, a pause)
    const std::vector<float> long_render = render_steady(banks, rpm, 3 * STRETCHES);
    // The analysis program's track (its default range) on 3 s stretches of
    // the render.
    ProfileTrackOptions o;
    o.min_hz = profile_rate_from_rpm(300.0, 4);
    o.max_hz = profile_rate_from_rpm(7200.0, 4);
    for (size_t k = 0; k < STRETCHES; ++k) {
      const auto from = long_render.begin() + static_cast<std::ptrdiff_t>(k * 3 * 12000);
      const std::vector<float> stretch(from, from + 3 * 12000);
      const double read = profile_track_mean_rate(profile_track_firing(stretch, o), 0.5, 2.0);
      if (std::fabs(read / profile_rate_from_rpm(rpm, 4) - 1.0) > 0.05) continue;
      ++stretches_right;
      if (k == 0) ++read_right;
    }
    const size_t a = static_cast<size_t>(t * PROFILE_RATE);
    const std::vector<double> sw(rec.x.begin() + static_cast<std::ptrdiff_t>(a),
                                 rec.x.begin() + static_cast<std::ptrdiff_t>(a + PROFILE_RATE));
    // The render's figures: its first second, or with --long the median of
    // each over all its seconds.
    std::vector<double> r_band, r_hgap, r_d300, r_cov;
    std::vector<std::vector<double>> window_bands;
    for (size_t k = 0; k < (long_reading ? 3 * STRETCHES : 1); ++k) {
      const auto from = long_render.begin() + static_cast<std::ptrdiff_t>(k * 12000);
      const std::vector<double> rw(from, from + 12000);
      const ProfileMeasures m = profile_measure_steady(rw, profile_rate_from_rpm(rpm, 4));
      r_band.push_back(band_rms_diff(sw, rw, &window_bands));
      r_hgap.push_back(m.harmonic_gap_db);
      r_d300.push_back(m.depth_hp300);
      r_cov.push_back(m.pulse_cov);
    }
    if (per_band.size() < window_bands.size()) per_band.resize(window_bands.size());
    for (size_t b = 0; b < window_bands.size(); ++b) per_band[b].push_back(median(window_bands[b]));
    band.push_back(median(r_band));
    hgap_r.push_back(median(r_hgap));
    d300_r.push_back(median(r_d300));
    cov_r.push_back(median(r_cov));
    hgap_s.push_back(s.harmonic_gap_db);
    d300_s.push_back(s.depth_hp300);
    cov_s.push_back(s.pulse_cov);
  }
  double below = NAN;
  for (double rpm = 800.0; rpm < std::min(slowest, 2200.0); rpm += 50.0) {
    const std::vector<float> r = render_steady(banks, rpm, 1);
    const ProfileMeasures m = profile_measure_steady(std::vector<double>(r.begin(), r.end()), rpm / 30.0);
    below = std::isfinite(below) ? std::max(below, m.depth_hp300) : m.depth_hp300;
  }
  std::string track = "-";
  if (truth_hi > 0.0) {
    ProfileTrackOptions o;
    o.min_hz = profile_rate_from_rpm(truth_lo, options.cylinders);
    o.max_hz = profile_rate_from_rpm(truth_hi, options.cylinders);
    const ProfileTrack truth = profile_track_firing(rec.x, o);
    std::vector<double> err;
    for (double t = 0.5; t + 0.5 <= duration; t += 0.05) {
      const double a = profile_track_rate_at(rec.track, t), b = profile_track_rate_at(truth, t);
      if (std::isfinite(a) && std::isfinite(b) && b > 0.0) err.push_back(std::fabs(a / b - 1.0));
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %%", 100.0 * median(err));
    track = buf;
  }
  std::printf("%s: windows %zu; band %.2f dB; hgap %.2f / %.2f dB; d300 %.2f / %.2f; cov %.2f / %.2f; below %.2f; "
              "track %s; analysis reads %zu of %zu renders right (%zu of %zu stretches); speeds %.0f rpm up%s%s\n",
              argv[i], band.size(), median(band), median(hgap_s), median(hgap_r), median(d300_s), median(d300_r),
              median(cov_s), median(cov_r), below, track.c_str(), read_right, band.size(), stretches_right,
              STRETCHES * band.size(), slowest, warning.empty() ? "" : "; warning: ", warning.c_str());
  if (bands) {
    std::printf("%s: bands", argv[i]);
    for (size_t k = 0; k < per_band.size(); ++k) {
      std::printf(" %.0f:%+.1f", std::pow(10.0, (20.0 + static_cast<double>(k)) / 10.0), median(per_band[k]));
    }
    std::printf("\n");
  }
  if (!pictures.empty()) {
    // The render along the recording's own tracked speed.
    EngineSound e;
    engine_init(&e);
    engine_set_banks(&e, banks.table);
    engine_set_running(&e, 1);
    std::vector<float> r;
    for (size_t n = 0; n < rec.x.size(); ++n) {
      if (n % 512 == 0) {
        const double rpm = profile_rpm_from_rate(profile_track_rate_at(rec.track, n / 12000.0), 4);
        if (std::isfinite(rpm)) engine_set_rpm(&e, static_cast<float>(rpm));
      }
      r.push_back(engine_sample_s16(engine_generate_sample(&e, ENGINE_SOUND_DT)) / 32767.0f);
    }
    std::string name = input.path.substr(input.path.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
    const std::string png = pictures + "/" + name + ".png";
    if (!profile_write_spectrogram_png(png.c_str(), {{name, &rec.x, &rec.track}, {"imported", &r, &rec.track}},
                                       &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  return 0;
}
