// SPDX-License-Identifier: MIT
// Grain banks cut from recordings: reading and checking, firing events,
// layers, grains, levels and the engine_grains.cpp text. The method is
// described step by step in profile_import.h.
#include "profile_import.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <set>

#include "engine_sound.h"
#include "file_replace.h"
#include "profile_args.h"
#include "render_convert.h"

const int import_grain_length[3][3] = {{352, 259, 173}, {353, 225, 150}, {353, 225, 150}};
const char* const import_bank_names[3][3] = {
    {"halvik_engine_k_low", "halvik_engine_k_med", "halvik_engine_k_high"},
    {"halvik_exhaust_body_low", "halvik_exhaust_body_med", "halvik_exhaust_body_high"},
    {"halvik_exhaust_bark_low", "halvik_exhaust_bark_med", "halvik_exhaust_bark_high"},
};

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
const char* const band_names[3] = {"low", "med", "high"};

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// How many bytes the file's sample chunk lacks, from libsndfile's log of the
// header ("data : 254276 (should be 254120)"); 0 when nothing is missing.
double missing_bytes_in_log(SNDFILE* f) {
  char log[8192] = {0};
  sf_command(f, SFC_GET_LOG_INFO, log, sizeof log);
  double missing = 0.0;
  for (const char* line = log; *line != '\0';) {
    const char* end = std::strchr(line, '\n');
    const std::string text(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
    if (text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) {
      double declared = 0.0, actual = 0.0;
      const size_t colon = text.find(':');
      if (colon != std::string::npos &&
          std::sscanf(text.c_str() + colon + 1, " %lf (should be %lf)", &declared, &actual) == 2 &&
          declared > actual) {
        missing = std::max(missing, declared - actual);
      }
    }
    if (end == nullptr) break;
    line = end + 1;
  }
  return missing;
}

// Stored bytes per sample of a PCM or float format (2 for the others, whose
// header libsndfile does not log as a byte count anyway).
int bytes_per_sample(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 1;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 2;
  }
}

std::string db_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f dBFS", 20.0 * std::log10(std::max(v, 1e-12)));
  return buf;
}

}  // namespace

// ---------------------------------------------------------------------------
// Inputs

int import_parse_input(const std::string& arg, ImportInput* out, std::string* error) {
  *out = ImportInput{};
  out->arg = arg;
  out->path = arg;
  const size_t at = arg.rfind('@');
  if (at == std::string::npos || access(arg.c_str(), F_OK) == 0) return 1;
  out->path = arg.substr(0, at);
  const std::string speed = arg.substr(at + 1);
  // A ramp's dash is the first one after a digit, so "-5" stays one number.
  size_t dash = std::string::npos;
  for (size_t i = 1; i < speed.size(); ++i) {
    if (speed[i] == '-' && std::isdigit(static_cast<unsigned char>(speed[i - 1]))) {
      dash = i;
      break;
    }
  }
  const std::string parts[2] = {speed.substr(0, dash), dash == std::string::npos ? "" : speed.substr(dash + 1)};
  double v[2] = {0.0, 0.0};
  for (int k = 0; k < (dash == std::string::npos ? 1 : 2); ++k) {
    if (!profile_args_number(parts[k].c_str(), &v[k]) || v[k] < 100.0 || v[k] > 10000.0) {
      set_error(error, out->path + ": the speed '" + speed + "' after '@' is not " +
                           (dash == std::string::npos ? "a number" : "two numbers") +
                           " from 100 to 10000 rpm (FILE@RPM or FILE@RPM1-RPM2)");
      return 0;
    }
  }
  out->rpm_from = v[0];
  out->rpm_to = dash == std::string::npos ? v[0] : v[1];
  return 1;
}

int import_read_audio(const std::string& path, std::vector<float>* x, std::string* error) {
  x->clear();
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) {
    set_error(error, path + ": not a readable audio file (" + sf_strerror(nullptr) + ")");
    return 0;
  }
  if (info.frames <= 0 || info.channels <= 0 || info.samplerate <= 0) {
    set_error(error, path + ": holds no samples");
    return 0;
  }
  std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
  const sf_count_t got = sf_readf_float(file.get(), frames.data(), info.frames);
  // A cut-off file shows as fewer samples than its header promises: in the
  // header's log for WAV and AIFF, as a short read for the others.
  const double bytes_per_frame = static_cast<double>(info.channels) * bytes_per_sample(info.format);
  double missing_frames = missing_bytes_in_log(file.get()) / bytes_per_frame;
  if (got < info.frames) missing_frames += static_cast<double>(info.frames - std::max<sf_count_t>(got, 0));
  const double missing_s = missing_frames / info.samplerate;
  if (got <= 0 || sf_error(file.get()) != SF_ERR_NO_ERROR || missing_s > 0.05) {
    char buf[160];
    std::snprintf(buf, sizeof buf, ": truncated (%.2f s of its samples are missing)", missing_s);
    set_error(error, path + buf);
    return 0;
  }
  frames.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
  const double duration = static_cast<double>(got) / info.samplerate;
  if (duration < 2.0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, ": too short (%.2f s; at least 2 s are needed)", duration);
    set_error(error, path + buf);
    return 0;
  }
  float peak = 0.0f;
  for (float v : frames) peak = std::max(peak, std::fabs(v));
  if (!(peak > 0.001f)) {
    set_error(error, path + (peak > 0.0f ? ": silent (peak " + db_text(peak) + ", below -60 dBFS)"
                                         : std::string(": silent (every sample is 0)")));
    return 0;
  }
  // Clipped samples sit at the file's largest magnitude, at full scale.
  if (peak >= 0.99f) {
    const float at = std::min(peak, 1.0f) - 1.0f / 16384.0f;
    size_t clipped = 0;
    for (float v : frames) clipped += std::fabs(v) >= at ? 1 : 0;
    const double share = static_cast<double>(clipped) / static_cast<double>(frames.size());
    if (share > 0.01) {
      char buf[128];
      std::snprintf(buf, sizeof buf, ": clipped (%.1f %% of its samples at full scale; at most 1 %% may be)",
                    100.0 * share);
      set_error(error, path + buf);
      return 0;
    }
  }
  *x = profile_resample(profile_mix_to_mono(frames, info.channels), info.samplerate, PROFILE_RATE);
  if (x->empty()) {
    set_error(error, path + ": could not be resampled to 12000 Hz");
    return 0;
  }
  return 1;
}

double import_rate_at(const ImportRecording& rec, double t_s) {
  if (rec.input.rpm_from > 0.0) {
    const double duration = profile_duration(rec.x);
    const double f = duration > 0.0 ? std::clamp(t_s / duration, 0.0, 1.0) : 0.0;
    return profile_rate_from_rpm(rec.input.rpm_from + (rec.input.rpm_to - rec.input.rpm_from) * f, rec.cylinders);
  }
  return profile_track_rate_at(rec.track, t_s);
}

// ---------------------------------------------------------------------------
// Firing events

double import_find_events(ImportRecording* rec) {
  const std::vector<float>& x = rec->x;
  rec->events.clear();
  rec->event_rpm.clear();
  rec->event_strength.clear();
  const size_t n = x.size();
  constexpr size_t W = 24;  // 2 ms
  if (n < 4 * W) return 0.0;
  // Energy of the first difference, summed from the start.
  std::vector<double> d(n, 0.0), sum(n + 1, 0.0);
  for (size_t i = 1; i < n; ++i) d[i] = static_cast<double>(x[i]) - static_cast<double>(x[i - 1]);
  for (size_t i = 0; i < n; ++i) sum[i + 1] = sum[i] + d[i] * d[i];
  const double floor = 1e-3 * sum[n] / static_cast<double>(n) * W;
  std::vector<double> score(n, 0.0);
  for (size_t i = W; i + W <= n; ++i) {
    const double after = sum[i + W] - sum[i];
    const double before = sum[i] - sum[i - W];
    score[i] = std::log((after + floor) / (before + floor));
  }
  std::vector<size_t> peaks;
  for (size_t i = W + 1; i + W < n; ++i) {
    if (score[i] > 0.0 && score[i] >= score[i - 1] && score[i] > score[i + 1]) peaks.push_back(i);
  }
  std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return score[a] > score[b] || (score[a] == score[b] && a < b); });
  // Highest first, each keeping 0.6 firing periods around it free.
  std::set<size_t> kept;
  for (size_t p : peaks) {
    const double rate = import_rate_at(*rec, static_cast<double>(p) / PROFILE_RATE);
    if (!(rate > 0.0)) continue;
    const double spacing = 0.6 * PROFILE_RATE / rate;
    auto next = kept.lower_bound(p);
    if (next != kept.end() && static_cast<double>(*next - p) < spacing) continue;
    if (next != kept.begin() && static_cast<double>(p - *std::prev(next)) < spacing) continue;
    kept.insert(p);
  }
  std::vector<size_t> chosen(kept.begin(), kept.end());
  if (chosen.empty()) return 0.0;
  // What fills a gap where a firing was missed: peaks far weaker than the
  // typical onset.
  std::vector<double> scores;
  for (size_t p : chosen) scores.push_back(score[p]);
  std::nth_element(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(scores.size() / 2), scores.end());
  const double typical = scores[scores.size() / 2];
  for (size_t p : chosen) {
    if (score[p] < 0.25 * typical) continue;
    // Back to the first sample of the rise.
    double rise = 0.0, noise = 0.0;
    for (size_t i = p; i < p + W; ++i) rise = std::max(rise, std::fabs(d[i]));
    for (size_t i = p - W; i < p; ++i) noise += d[i] * d[i];
    noise = std::sqrt(noise / W);
    const double threshold = std::max(0.15 * rise, 3.0 * noise);
    size_t onset = p;
    for (size_t i = p - W / 2; i < p + W; ++i) {
      if (std::fabs(d[i]) >= threshold) {
        onset = i;
        break;
      }
    }
    // The difference at i is the step from i - 1 to i: the first moved sample.
    onset = onset > 0 ? onset - 1 : onset;
    rec->events.push_back(onset);
    rec->event_strength.push_back(score[p]);
  }
  // Each event's speed. Given: the given speed. Tracked: from the firings'
  // own spacing within 0.1 s of it, which follows a change of speed more
  // closely than the track's 0.4 s frames; the track's rate where the
  // spacing there is not one firing period (a missed or an extra firing).
  const size_t near = PROFILE_RATE / 10;
  for (size_t i = 0; i < rec->events.size(); ++i) {
    const double t = static_cast<double>(rec->events[i]) / PROFILE_RATE;
    const double track_rate = import_rate_at(*rec, t);
    double rate = track_rate;
    if (rec->input.rpm_from <= 0.0) {
      size_t a = i, b = i;
      while (a > 0 && rec->events[i] - rec->events[a - 1] <= near) --a;
      while (b + 1 < rec->events.size() && rec->events[b + 1] - rec->events[i] <= near) ++b;
      if (a == i && i > 0) --a;
      if (b == i && i + 1 < rec->events.size()) ++b;
      bool regular = b > a;
      for (size_t j = a; j < b && regular; ++j) {
        const double interval = static_cast<double>(rec->events[j + 1] - rec->events[j]) / PROFILE_RATE;
        regular = interval * track_rate > 0.8 && interval * track_rate < 1.25;
      }
      const double spaced =
          regular ? static_cast<double>(b - a) * PROFILE_RATE / static_cast<double>(rec->events[b] - rec->events[a])
                  : 0.0;
      // Spacing that disagrees with the track by more than 10 % is stray
      // onsets between the firings, not a change of speed.
      if (regular && std::fabs(spaced / track_rate - 1.0) <= 0.1) rate = spaced;
    }
    rec->event_rpm.push_back(profile_rpm_from_rate(rate, rec->cylinders));
  }
  // The firing pattern: how strongly the envelope pulses at the firing rate.
  std::vector<double> depths;
  const size_t win = PROFILE_RATE;
  for (size_t start = 0; start + win <= n || (start == 0 && n >= win / 2); start += win) {
    const size_t len = std::min(win, n - start);
    std::vector<double> w(len);
    double mean = 0.0;
    for (size_t i = 0; i < len; ++i) mean += x[start + i];
    mean /= static_cast<double>(len);
    for (size_t i = 0; i < len; ++i) w[i] = x[start + i] - mean;
    const double rate = import_rate_at(*rec, (static_cast<double>(start) + 0.5 * static_cast<double>(len)) / PROFILE_RATE);
    const double depth = profile_modulation_depth(w, rate);
    if (std::isfinite(depth)) depths.push_back(depth);
    if (len < win) break;
  }
  if (depths.empty()) return 0.0;
  std::sort(depths.begin(), depths.end());
  return depths[depths.size() / 2];
}

// ---------------------------------------------------------------------------
// Layers

ImportLayers import_split_layers(const std::vector<float>& x) {
  const size_t n = x.size();
  std::vector<double> xd(x.begin(), x.end());
  const std::vector<double> body = profile_lowpass(xd, 400.0, PROFILE_RATE);
  std::vector<double> rest(n);
  for (size_t i = 0; i < n; ++i) rest[i] = xd[i] - body[i];
  const std::vector<double> band = profile_lowpass(profile_highpass(rest, 400.0, PROFILE_RATE), 4000.0, PROFILE_RATE);
  // e_fast: the band's envelope (zero-phase, 1 kHz); e_slow: it, followed
  // causally with an 8 ms time constant.
  const std::vector<double> fast = profile_envelope(band, 1000.0);
  const double a = std::exp(-1.0 / (0.008 * PROFILE_RATE));
  ImportLayers layers;
  layers.body.resize(n);
  layers.knock.resize(n);
  layers.rasp.resize(n);
  double slow = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double f = std::max(fast[i], 0.0);
    slow = a * slow + (1.0 - a) * f;
    const double gain = f > 1e-12 ? std::clamp(1.0 - slow / f, 0.0, 1.0) : 0.0;
    const double k = band[i] * gain;
    layers.body[i] = static_cast<float>(body[i]);
    layers.knock[i] = static_cast<float>(k);
    layers.rasp[i] = static_cast<float>(xd[i] - body[i] - k);
  }
  return layers;
}

int import_read_recording(const ImportInput& input, const ImportOptions& options, ImportRecording* out,
                          std::string* error) {
  *out = ImportRecording{};
  out->input = input;
  out->cylinders = options.cylinders;
  if (!import_read_audio(input.path, &out->x, error)) return 0;
  if (input.rpm_from > 0.0) {
    // The given speed as a track, for the picture and the measures.
    out->track.hop_s = 0.05;
    const size_t points = static_cast<size_t>(profile_duration(out->x) / 0.05) + 1;
    for (size_t p = 0; p < points; ++p) {
      out->track.rate_hz.push_back(import_rate_at(*out, static_cast<double>(p) * 0.05));
      out->track.strength.push_back(1.0);
    }
  } else {
    ProfileTrackOptions track_options;
    track_options.min_hz = profile_rate_from_rpm(options.min_rpm, options.cylinders);
    track_options.max_hz = profile_rate_from_rpm(options.max_rpm, options.cylinders);
    out->track = profile_track_firing(out->x, track_options);
  }
  const double depth = import_find_events(out);
  if (out->events.size() < 8) {
    set_error(error, input.path + ": no firing pattern found (only " + std::to_string(out->events.size()) +
                         " firing pulses)");
    return 0;
  }
  if (!(depth >= 0.05)) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  ": no firing pattern found (its loudness pulses at the firing rate with a depth of %.2f; "
                  "an engine's with 0.05 or more)",
                  depth);
    set_error(error, input.path + buf);
    return 0;
  }
  out->layers = import_split_layers(out->x);
  return 1;
}

// ---------------------------------------------------------------------------
// Grains

namespace {

constexpr int FADE_IN = 6;    // 0.5 ms
constexpr int FADE_OUT = 60;  // 5 ms
constexpr double ALIKE = 0.97;

// Bands an event serves: its own, and the neighbour whose crossfade it lies in.
bool serves(double rpm, int band) {
  switch (band) {
    case 0: return rpm < 1050.0;
    case 1: return rpm >= 950.0 && rpm <= 1550.0;
    default: return rpm > 1450.0;
  }
}

int home_band(double rpm) { return rpm < 950.0 ? 0 : rpm <= 1450.0 ? 1 : 2; }

double smooth(double t) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(t, 0.0, 1.0)); }

// Fade window of a grain of `length` whose sound ends at `useful`.
std::vector<double> fade_window(int length, int useful) {
  std::vector<double> w(static_cast<size_t>(length), 0.0);
  for (int i = 0; i < useful; ++i) {
    double v = 1.0;
    if (i < FADE_IN) v = smooth(static_cast<double>(i) / FADE_IN);
    const int from_end = useful - 1 - i;
    // Squared, so that the last millisecond is under 1 % of full level even
    // where the sound itself does not decay (a low pulse still rising).
    if (from_end < FADE_OUT) {
      const double f = smooth(static_cast<double>(from_end) / FADE_OUT);
      v = std::min(v, f * f);
    }
    w[static_cast<size_t>(i)] = v;
  }
  return w;
}

// One firing cut for one band: its three layers, faded.
struct Candidate {
  std::vector<double> layer[3];
  double rpm;
  double strength;
  int from_band;  // the band whose events it came from
};

// Removes the mean under the window, so the ends stay where the fades put them.
void remove_dc(std::vector<double>& g, const std::vector<double>& w) {
  double sg = 0.0, sw = 0.0;
  for (size_t i = 0; i < g.size(); ++i) {
    sg += g[i];
    sw += w[i];
  }
  if (sw <= 0.0) return;
  const double c = sg / sw;
  for (size_t i = 0; i < g.size(); ++i) g[i] -= c * w[i];
}

Candidate cut(const ImportRecording& rec, size_t e, int band, int from_band) {
  const float* signals[3] = {rec.layers.knock.data(), rec.layers.body.data(), rec.layers.rasp.data()};
  Candidate c;
  c.rpm = rec.event_rpm[e];
  c.strength = rec.event_strength[e];
  c.from_band = from_band;
  const double period = PROFILE_RATE / profile_rate_from_rpm(c.rpm, rec.cylinders);
  for (int layer = 0; layer < 3; ++layer) {
    const int length = import_grain_length[layer][band];
    const int useful = std::min({length, import_grain_length[layer][from_band], static_cast<int>(std::lround(period))});
    const std::vector<double> w = fade_window(length, useful);
    std::vector<double> g(static_cast<size_t>(length), 0.0);
    for (int i = 0; i < length; ++i) {
      const size_t at = rec.events[e] + static_cast<size_t>(i);
      g[static_cast<size_t>(i)] = at < rec.x.size() ? signals[layer][at] * w[static_cast<size_t>(i)] : 0.0;
    }
    remove_dc(g, w);
    c.layer[layer] = std::move(g);
  }
  return c;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  if (aa <= 0.0 || bb <= 0.0) return 1.0;  // a silent grain is like any other
  return std::fabs(ab) / std::sqrt(aa * bb);
}

bool distinct(const std::vector<double>& g, const std::vector<std::vector<double>>& chosen) {
  for (const std::vector<double>& o : chosen) {
    if (correlation(g, o) >= ALIKE) return false;
  }
  return true;
}

// The band's candidates in the order they are tried: first one run of the
// own events after another (64 runs by speed, strongest first within each),
// then the neighbour bands' events, nearest speed first. `runs` holds where
// each run ends; `own` how many are the band's own.
struct BandCandidates {
  std::vector<Candidate> list;
  std::vector<size_t> runs;
  size_t own = 0;
};

BandCandidates candidates_of_band(const std::vector<ImportRecording>& recordings, int band) {
  struct Ref {
    const ImportRecording* rec;
    size_t index;
    double rpm;
    double strength;
  };
  std::vector<Ref> own, others;
  for (const ImportRecording& rec : recordings) {
    for (size_t e = 0; e < rec.events.size(); ++e) {
      // Grains need their whole length inside the recording.
      if (rec.events[e] + 353 > rec.x.size()) continue;
      (serves(rec.event_rpm[e], band) ? own : others).push_back({&rec, e, rec.event_rpm[e], rec.event_strength[e]});
    }
  }
  BandCandidates out;
  std::sort(own.begin(), own.end(), [](const Ref& a, const Ref& b) { return a.rpm < b.rpm; });
  for (int r = 0; r < GRAINS_PER_BANK && !own.empty(); ++r) {
    const size_t lo = own.size() * static_cast<size_t>(r) / GRAINS_PER_BANK;
    const size_t hi = own.size() * static_cast<size_t>(r + 1) / GRAINS_PER_BANK;
    std::vector<Ref> run(own.begin() + static_cast<std::ptrdiff_t>(lo), own.begin() + static_cast<std::ptrdiff_t>(hi));
    std::stable_sort(run.begin(), run.end(), [](const Ref& a, const Ref& b) { return a.strength > b.strength; });
    for (const Ref& ref : run) out.list.push_back(cut(*ref.rec, ref.index, band, band));
    out.runs.push_back(out.list.size());
  }
  out.own = out.list.size();
  const double centre = band == 0 ? 750.0 : band == 1 ? 1200.0 : 1800.0;
  std::stable_sort(others.begin(), others.end(), [&](const Ref& a, const Ref& b) {
    return std::fabs(a.rpm - centre) < std::fabs(b.rpm - centre);
  });
  for (const Ref& ref : others) out.list.push_back(cut(*ref.rec, ref.index, band, home_band(ref.rpm)));
  return out;
}

// Chooses 64 distinct grains of one layer from the band's candidates; says
// where they came from.
int choose_bank(const BandCandidates& c, int layer, int band, std::vector<std::vector<double>>* chosen,
                std::string* source, std::string* error) {
  chosen->clear();
  std::vector<bool> used(c.list.size(), false);
  auto take = [&](size_t i) {
    used[i] = true;
    if (!distinct(c.list[i].layer[layer], *chosen)) return false;
    chosen->push_back(c.list[i].layer[layer]);
    return true;
  };
  // The strongest distinct onset of each run, then the rest of the band's own
  // events, strongest first.
  size_t begin = 0;
  for (size_t end : c.runs) {
    for (size_t i = begin; i < end; ++i) {
      if (take(i)) break;
    }
    begin = end;
  }
  std::vector<size_t> rest;
  for (size_t i = 0; i < c.own; ++i) {
    if (!used[i]) rest.push_back(i);
  }
  std::stable_sort(rest.begin(), rest.end(),
                   [&](size_t a, size_t b) { return c.list[a].strength > c.list[b].strength; });
  for (size_t i : rest) {
    if (chosen->size() >= GRAINS_PER_BANK) break;
    take(i);
  }
  const size_t from_own = chosen->size();
  size_t lent[3] = {0, 0, 0};
  for (size_t i = c.own; i < c.list.size() && chosen->size() < GRAINS_PER_BANK; ++i) {
    if (take(i)) ++lent[c.list[i].from_band];
  }
  // Blends of two chosen firings, each way round.
  const size_t firings = chosen->size();
  size_t blends = 0;
  const double ca = std::cos(std::numbers::pi / 6.0), sa = std::sin(std::numbers::pi / 6.0);
  for (size_t gap = 1; gap < firings && chosen->size() < GRAINS_PER_BANK; ++gap) {
    for (size_t i = 0; i < firings && chosen->size() < GRAINS_PER_BANK; ++i) {
      for (int order = 0; order < 2 && chosen->size() < GRAINS_PER_BANK; ++order) {
        const std::vector<double>& a = (*chosen)[order == 0 ? i : (i + gap) % firings];
        const std::vector<double>& b = (*chosen)[order == 0 ? (i + gap) % firings : i];
        std::vector<double> g(a.size());
        for (size_t s = 0; s < g.size(); ++s) g[s] = ca * a[s] + sa * b[s];
        if (distinct(g, *chosen)) {
          chosen->push_back(std::move(g));
          ++blends;
        }
      }
    }
  }
  if (chosen->size() < GRAINS_PER_BANK) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "too little distinct material for %s: %zu different firings in all recordings (64 are needed)",
                  import_bank_names[layer][band], firings);
    set_error(error, buf);
    return 0;
  }
  char buf[400];
  int len = std::snprintf(buf, sizeof buf, "%zu from %zu firings of the %s band", from_own, c.own, band_names[band]);
  for (int b = 0; b < 3; ++b) {
    if (lent[b] == 0) continue;
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                         ", %zu from the %s band (too little material in the %s band; shortened with a fade)", lent[b],
                         band_names[b], band_names[band]);
  }
  if (blends > 0) {
    std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), ", %zu blends of two of them", blends);
  }
  *source = buf;
  return 1;
}

double energy(const std::vector<double>& g) {
  double e = 0.0;
  for (double v : g) e += v * v;
  return e;
}

// Rounds to 8 bits and steers the rounding so that the values sum to exactly
// zero (no DC at all), touching only samples where the fades are fully open.
std::vector<int8_t> quantise(const std::vector<double>& g, double gain) {
  const size_t n = g.size();
  std::vector<int> q(n);
  std::vector<double> residual(n);
  long total = 0;
  size_t useful = 0;
  for (size_t i = 0; i < n; ++i) {
    const double v = std::clamp(g[i] * gain * 127.0, -128.0, 127.0);
    q[i] = static_cast<int>(std::lround(v));
    residual[i] = v - q[i];
    total += q[i];
    if (g[i] != 0.0) useful = i + 1;
  }
  std::vector<size_t> open;
  for (size_t i = FADE_IN; i + FADE_OUT < useful; ++i) open.push_back(i);
  // Positive total: lower the samples that were rounded up the most.
  std::sort(open.begin(), open.end(), [&](size_t a, size_t b) {
    return total > 0 ? residual[a] < residual[b] : residual[a] > residual[b];
  });
  for (size_t k = 0; total != 0 && k < open.size(); ++k) {
    const size_t i = open[k];
    const int step = total > 0 ? -1 : 1;
    if (q[i] + step < -128 || q[i] + step > 127) continue;
    q[i] += step;
    total += step;
  }
  std::vector<int8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int8_t>(q[i]);
  return out;
}

// The raw synthesiser sample behind a 16-bit value of the renderer: the
// inverse of its two saturations.
double raw_for_dbfs(double dbfs) {
  const double y = std::pow(10.0, dbfs / 20.0);
  const double x = y / (1.0 - 0.18 * y);
  const double s = x / 1.6;
  return s / (1.0 - 0.35 * s);
}

double raw_of_output(double s) { return s / (1.0 - 0.35 * std::fabs(s)); }

struct Peaks {
  double idle;      // raw peak of the renderer's idle file
  double loudest;   // raw peak over the steady speeds
  int loudest_rpm;
  int idle16;
  int loudest16;
};

// Renders the renderer's idle file and steady speeds from 480 to 2200 rpm
// (20 rpm apart, 1.5 s each, the first 0.5 s after a change not counted).
Peaks measure_peaks(const ImportProfile& profile) {
  ImportBanks banks;
  import_make_banks(profile, &banks);
  Peaks p{0.0, 0.0, 0, 0, 0};
  EngineSound e;
  engine_init(&e);
  engine_set_banks(&e, banks.table);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  for (int n = 0; n < IMPORT_PREVIEW_IDLE; ++n) {
    const float s = engine_generate_sample(&e, ENGINE_SOUND_DT);
    p.idle = std::max(p.idle, raw_of_output(s));
    p.idle16 = std::max(p.idle16, std::abs(static_cast<int>(render_convert_sample(s))));
  }
  for (int rpm = 480; rpm <= 2200; rpm += 20) {
    engine_set_rpm(&e, static_cast<float>(rpm));
    for (int n = 0; n < 18000; ++n) {
      const float s = engine_generate_sample(&e, ENGINE_SOUND_DT);
      if (n < 6000) continue;
      const double raw = raw_of_output(s);
      if (raw > p.loudest) {
        p.loudest = raw;
        p.loudest_rpm = rpm;
      }
      p.loudest16 = std::max(p.loudest16, std::abs(static_cast<int>(render_convert_sample(s))));
    }
  }
  return p;
}

}  // namespace

int import_build_profile(const std::vector<ImportRecording>& recordings, ImportProfile* out, std::string* error) {
  *out = ImportProfile{};
  for (const ImportRecording& rec : recordings) out->recordings.push_back(rec.input.arg);
  std::vector<std::vector<double>> chosen[3][3];
  for (int band = 0; band < 3; ++band) {
    const BandCandidates c = candidates_of_band(recordings, band);
    for (int layer = 0; layer < 3; ++layer) {
      if (!choose_bank(c, layer, band, &chosen[layer][band], &out->source[layer][band], error)) return 0;
    }
  }
  // Each grain's level pulled halfway to its bank's median.
  for (int band = 0; band < 3; ++band) {
    for (int layer = 0; layer < 3; ++layer) {
      std::vector<std::vector<double>>& bank = chosen[layer][band];
      std::vector<double> level;
      for (const std::vector<double>& g : bank) level.push_back(std::sqrt(energy(g)));
      std::vector<double> sorted = level;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted[sorted.size() / 2];
      if (!(median > 0.0)) continue;
      for (size_t k = 0; k < bank.size(); ++k) {
        if (!(level[k] > 0.0)) continue;
        const double off = 20.0 * std::log10(level[k] / median);
        const double want = std::clamp(0.5 * off, -1.2, 1.2);
        const double g = std::pow(10.0, (want - off) / 20.0);
        for (double& v : bank[k]) v *= g;
      }
    }
  }
  // The same energy per firing in every band.
  double per_firing[3] = {0.0, 0.0, 0.0};
  for (int band = 0; band < 3; ++band) {
    for (int layer = 0; layer < 3; ++layer) {
      for (const std::vector<double>& g : chosen[layer][band]) per_firing[band] += energy(g) / GRAINS_PER_BANK;
    }
  }
  double band_gain[3];
  double largest = 0.0;
  for (int band = 0; band < 3; ++band) {
    band_gain[band] = per_firing[band] > 0.0 ? std::sqrt(per_firing[0] / per_firing[band]) : 1.0;
    for (int layer = 0; layer < 3; ++layer) {
      for (const std::vector<double>& g : chosen[layer][band]) {
        for (double v : g) largest = std::max(largest, std::fabs(v) * band_gain[band]);
      }
    }
  }
  if (!(largest > 0.0)) {
    set_error(error, "the recordings' firings hold no sound");
    return 0;
  }
  // One gain for all, from rendered peaks. The raw mix grows in proportion
  // with the gain (up to the 8-bit rounding), so a few rounds settle it.
  const double ceiling = 1.0 / largest;  // the largest sample at 127
  double gain = 0.5 * ceiling;
  const double idle_target = raw_for_dbfs(-3.0);
  const double loud_limit = raw_for_dbfs(-1.0);
  Peaks peaks{};
  for (int round = 0; round < 4; ++round) {
    for (int band = 0; band < 3; ++band) {
      for (int layer = 0; layer < 3; ++layer) {
        for (int k = 0; k < GRAINS_PER_BANK; ++k) {
          out->grains[layer][band][k] = quantise(chosen[layer][band][static_cast<size_t>(k)], gain * band_gain[band]);
        }
      }
    }
    peaks = measure_peaks(*out);
    if (round == 3 || !(peaks.idle > 0.0)) break;
    double next = gain * idle_target / peaks.idle;
    if (peaks.loudest * next / gain > loud_limit) next = gain * loud_limit / peaks.loudest;
    next = std::min(next, ceiling);
    if (std::fabs(next / gain - 1.0) < 0.002) break;
    gain = next;
  }
  out->idle_peak_dbfs = 20.0 * std::log10(std::max(peaks.idle16, 1) / 32767.0);
  out->loudest_peak_dbfs = 20.0 * std::log10(std::max(peaks.loudest16, 1) / 32767.0);
  out->loudest_rpm = peaks.loudest_rpm;
  return 1;
}

void import_make_banks(const ImportProfile& profile, ImportBanks* out) {
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const std::vector<int8_t>& g = profile.grains[layer][band][k];
        std::vector<uint8_t>& s = out->stored[layer][band][k];
        s.resize(g.size());
        for (size_t i = 0; i < g.size(); ++i) s[i] = static_cast<uint8_t>(static_cast<uint8_t>(g[i]) ^ GRAIN_KEY);
        out->refs[layer][band][k] = GrainRef{s.data(), static_cast<uint16_t>(s.size())};
      }
      out->table[layer][band] = out->refs[layer][band];
    }
  }
}

// ---------------------------------------------------------------------------
// Output

namespace {

void append(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  out.append(buf, static_cast<size_t>(n));
}

// A name as it may stand in a comment: printable, no line breaks, no "*/".
std::string comment_safe(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

}  // namespace

std::string import_profile_source(const ImportProfile& profile) {
  std::string out;
  out +=
      "// The nine grain banks of an engine sound profile cut from recordings: 64\n"
      "// grains each of signed 8-bit samples at 12000 per second, every byte\n"
      "// stored XORed with GRAIN_KEY.\n"
      "//\n"
      "// Generated by engine_sound_import from:\n";
  for (const std::string& r : profile.recordings) out += "//   " + comment_safe(r) + "\n";
  out +=
      "// Build with it: cmake -DES_GRAINS=<this file> <build dir>\n"
      "#include \"engine_banks.h\"\n";
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const std::vector<int8_t>& v = profile.grains[layer][band][k];
        const int length = static_cast<int>(v.size());
        append(out, "\nconst uint8_t %s_%d[%d] = {\n", import_bank_names[layer][band], k, length);
        for (int n = 0; n < length; ++n) {
          const unsigned stored = static_cast<uint8_t>(v[static_cast<size_t>(n)]) ^ GRAIN_KEY;
          append(out, "%s0x%02x,", n % 16 == 0 ? "    " : " ", stored);
          if (n % 16 == 15 || n == length - 1) out += '\n';
        }
        out += "};\n";
      }
    }
  }
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      append(out, "\nextern const GrainBank %s = {\n", import_bank_names[layer][band]);
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        append(out, "    {%s_%d, %d},\n", import_bank_names[layer][band], k,
               static_cast<int>(profile.grains[layer][band][k].size()));
      }
      out += "};\n";
    }
  }
  return out;
}

namespace {

bool write_string(std::FILE* file, const void* context) {
  const std::string& text = *static_cast<const std::string*>(context);
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

int import_write_text(const std::string& path, const std::string& text, std::string* error) {
  if (!file_replace(path.c_str(), write_string, &text)) {
    set_error(error, path + ": cannot be written");
    return 0;
  }
  return 1;
}

double import_preview_rpm(size_t n) {
  if (n < IMPORT_PREVIEW_IDLE) return 576.0;
  double t = static_cast<double>(n - IMPORT_PREVIEW_IDLE) / PROFILE_RATE;
  if (t < IMPORT_PREVIEW_GLIDE_S) return 576.0 - 96.0 * t / IMPORT_PREVIEW_GLIDE_S;
  t -= IMPORT_PREVIEW_GLIDE_S;
  if (t < IMPORT_PREVIEW_RAMP_S) return 480.0 + 1720.0 * t / IMPORT_PREVIEW_RAMP_S;
  if (t < 2.0 * IMPORT_PREVIEW_RAMP_S) return 2200.0 - 1720.0 * (t - IMPORT_PREVIEW_RAMP_S) / IMPORT_PREVIEW_RAMP_S;
  return 480.0;
}

std::vector<int16_t> import_render_preview(const ImportBanks& banks) {
  const size_t total = IMPORT_PREVIEW_SAMPLES;
  std::vector<int16_t> out(total);
  EngineSound e;
  engine_init(&e);
  engine_set_banks(&e, banks.table);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  for (size_t n = 0; n < total; ++n) {
    if (n >= IMPORT_PREVIEW_IDLE && (n - IMPORT_PREVIEW_IDLE) % 512 == 0) {
      engine_set_rpm(&e, static_cast<float>(import_preview_rpm(n)));
    }
    out[n] = render_convert_sample(engine_generate_sample(&e, ENGINE_SOUND_DT));
  }
  return out;
}
