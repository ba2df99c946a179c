// SPDX-License-Identifier: MIT
// The importer's firing events and layers (steps 2-4 in profile_import.h):
// the speed at every moment, the onsets of the firings, and the recording
// split into the knock, the exhaust pulse and the rasp.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "import_error.h"
#include "import_lags.h"
#include "profile_fft.h"
#include "profile_import.h"

std::string import_recording_warning(const ImportRecording& rec) {
  if (rec.input.rpm_from > 0.0) return "";
  const std::string doubt = profile_track_doubt(rec.track, rec.cylinders);
  return doubt.empty() ? doubt : rec.input.path + ": " + doubt;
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

namespace {

// The average firing cycle's onset, as the difference energy shows it: from
// 2 ms before the onset to 8 ms after.
constexpr int CYCLE_BEFORE = 24;
constexpr int CYCLE_AFTER = 96;
constexpr int CYCLE_LENGTH = CYCLE_BEFORE + CYCLE_AFTER;
constexpr double ONSET_SHARE = 0.2;

// The difference energy over 1 ms around each sample (from `sum`, the
// first difference's energy summed from the start), square-rooted: the
// compressed form in which firing cycles are compared, so that one loud
// firing does not outweigh the rest.
std::vector<double> compressed_difference_energy(const std::vector<double>& sum) {
  const size_t n = sum.size() - 1;
  std::vector<double> env(n, 0.0);
  for (size_t i = 6; i + 6 <= n; ++i) env[i] = std::sqrt((sum[i + 6] - sum[i - 6]) / 12.0);
  return env;
}

// The firing period in samples at sample i.
double period_at(const ImportRecording& rec, size_t i) {
  const double rate = import_rate_at(rec, static_cast<double>(i) / PROFILE_RATE);
  return rate > 0.0 ? PROFILE_RATE / rate : 0.0;
}

// One event per firing cycle: from the strongest onset, one period at a
// time forwards and backwards, each event the position within 20 % of a
// period of the predicted one whose neighbourhood matches the template best
// (`match(a, b, &m)` gives that score at samples a..b as m[i - a], the
// closer to the prediction the better). Every firing cycle gets exactly
// one event, so a stray onset between firings cannot add one, and the
// template puts each at the same point of its cycle.
template <typename Match>
std::vector<size_t> lock_cycles(const ImportRecording& rec, size_t seed, size_t lo, size_t hi, Match match) {
  std::vector<size_t> back, out;
  std::vector<double> matches;
  auto step = [&](size_t from, int direction, std::vector<size_t>* into) {
    size_t at = from;
    for (;;) {
      const double period = period_at(rec, at);
      if (!(period > 1.0)) break;
      const double predicted = static_cast<double>(at) + direction * period;
      const double reach = 0.2 * period;
      if (predicted - reach < static_cast<double>(lo) || predicted + reach > static_cast<double>(hi)) break;
      const size_t a = static_cast<size_t>(std::ceil(predicted - reach));
      const size_t b = static_cast<size_t>(std::floor(predicted + reach));
      size_t best = a;
      double best_score = -1e300;
      match(a, b, &matches);
      for (size_t i = a; i <= b; ++i) {
        // A mild preference for the predicted point, so that of two equal
        // matches the one a period on wins.
        const double off = (static_cast<double>(i) - predicted) / reach;
        const double m = matches[i - a] - 0.1 * off * off;
        if (m > best_score) {
          best_score = m;
          best = i;
        }
      }
      into->push_back(best);
      at = best;
    }
  };
  step(seed, -1, &back);
  out.assign(back.rbegin(), back.rend());
  out.push_back(seed);
  step(seed, 1, &out);
  return out;
}

}  // namespace

void import_find_events(ImportRecording* rec) {
  const std::vector<float>& x = rec->x;
  rec->events.clear();
  rec->event_rpm.clear();
  rec->event_strength.clear();
  rec->firing_depth = 0.0;
  const size_t n = x.size();
  constexpr size_t W = 24;  // 2 ms
  if (n < 4 * W + CYCLE_LENGTH) return;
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
  const std::vector<double> env = compressed_difference_energy(sum);
  const size_t lo = W + CYCLE_BEFORE, hi = n - W - CYCLE_AFTER;
  size_t seed = lo;
  for (size_t i = lo; i < hi; ++i) {
    if (score[i] > score[seed]) seed = i;
  }
  // First pass: each cycle's strongest onset score.
  std::vector<size_t> events = lock_cycles(*rec, seed, lo, hi, [&](size_t a, size_t b, std::vector<double>* m) {
    m->assign(score.begin() + static_cast<std::ptrdiff_t>(a), score.begin() + static_cast<std::ptrdiff_t>(b + 1));
  });
  if (events.size() < 2) return;
  // The average cycle around those onsets, each cycle normalised to its own
  // level; then every cycle placed where it matches the average best
  // (cross-correlation of the level-normalised neighbourhoods). Once: a
  // template remade from the placed cycles would let the point it aligns
  // to drift.
  {
    std::vector<double> tmpl(CYCLE_LENGTH, 0.0);
    for (size_t e : events) {
      double norm = 0.0;
      for (int j = 0; j < CYCLE_LENGTH; ++j) norm += env[e - CYCLE_BEFORE + j] * env[e - CYCLE_BEFORE + j];
      if (!(norm > 0.0)) continue;
      norm = 1.0 / std::sqrt(norm);
      for (int j = 0; j < CYCLE_LENGTH; ++j) tmpl[j] += env[e - CYCLE_BEFORE + j] * norm;
    }
    double mean = 0.0;
    for (double v : tmpl) mean += v / CYCLE_LENGTH;
    for (double& v : tmpl) v -= mean;
    // The match: the correlation with the template (over the level of the
    // template's stretch), plus a share of the onset score, so that a
    // stretch merely shaped like an onset does not beat a sharp start.
    // Eight neighbouring samples' sums side by side, each in the order of j.
    events = lock_cycles(*rec, seed, lo, hi, [&](size_t a, size_t b, std::vector<double>* m) {
      m->resize(b + 1 - a);
      for (size_t first = a; first <= b; first += 8) {
        double xy[8], xx[8];
        const size_t count = std::min<size_t>(8, b + 1 - first);
        import_lag_sums(env.data() + (first - CYCLE_BEFORE), tmpl.data(), tmpl.size(), 1, 0, count, xy, xx);
        for (size_t l = 0; l < count; ++l) {
          const size_t i = first + l;
          (*m)[i - a] = (xx[l] > 0.0 ? xy[l] / std::sqrt(xx[l]) : -1.0) + ONSET_SHARE * score[i];
        }
      }
    });
  }
  // Each placed cycle's onset: the first sample of the rise, found as before
  // (the first difference reaching 15 % of the rise's largest and clear of
  // the noise before it), searched from 0.5 ms before the placed point, so
  // it stays at the same point of every cycle.
  for (size_t p : events) {
    double rise = 0.0, noise = 0.0;
    for (size_t i = p; i < p + W; ++i) rise = std::max(rise, std::fabs(d[i]));
    for (size_t i = p - W; i < p; ++i) noise += d[i] * d[i];
    noise = std::sqrt(noise / W);
    const double threshold = std::max(0.15 * rise, 3.0 * noise);
    size_t onset = p;
    for (size_t i = p - W / 4; i < p + W; ++i) {
      if (std::fabs(d[i]) >= threshold) {
        onset = i;
        break;
      }
    }
    // The difference at i is the step from i - 1 to i: the first moved sample.
    onset = onset > 0 ? onset - 1 : onset;
    if (!rec->events.empty() && onset <= rec->events.back()) continue;
    double strength = score[p];
    for (size_t i = p - W / 2; i < p + W / 2; ++i) strength = std::max(strength, score[i]);
    rec->events.push_back(onset);
    rec->event_strength.push_back(strength);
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
    // The synthesiser is a four-cylinder engine: an event plays at the speed
    // at which four cylinders fire at its rate, whatever fired it.
    rec->event_rpm.push_back(profile_rpm_from_rate(rate, 4));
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
  if (depths.empty()) return;
  std::sort(depths.begin(), depths.end());
  rec->firing_depth = depths[depths.size() / 2];
}

// ---------------------------------------------------------------------------
// Layers

ImportLayers import_split_layers(const std::vector<float>& x, const std::vector<ProfileBand>& steady) {
  const size_t n = x.size();
  // Each intermediate signal is let go as soon as the next is made: of a
  // long recording each is 8 bytes a sample.
  const std::vector<double> body = profile_lowpass(std::vector<double>(x.begin(), x.end()), 400.0, PROFILE_RATE);
  std::vector<double> band;
  {
    std::vector<double> rest(n);
    for (size_t i = 0; i < n; ++i) rest[i] = static_cast<double>(x[i]) - body[i];
    rest = profile_highpass(rest, 400.0, PROFILE_RATE);
    band = profile_lowpass(rest, 4000.0, PROFILE_RATE);
  }
  // e_fast: the band's envelope (zero-phase, 1 kHz); e_slow: it, followed
  // causally with an 8 ms time constant.
  const std::vector<double> fast = profile_envelope(band, 1000.0);
  const double a = std::exp(-1.0 / (0.008 * PROFILE_RATE));
  ImportLayers layers;
  if (steady.empty()) {
    layers.body.assign(body.begin(), body.end());
  } else {
    // BODY without the steady lines (what is taken out goes to no layer).
    std::vector<double> kept = profile_bandstop(body, steady[0].lo_hz, steady[0].hi_hz);
    for (size_t b = 1; b < steady.size(); ++b) kept = profile_bandstop(kept, steady[b].lo_hz, steady[b].hi_hz);
    layers.body.assign(kept.begin(), kept.end());
  }
  layers.knock.resize(n);
  layers.rasp.resize(n);
  double slow = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double f = std::max(fast[i], 0.0);
    slow = a * slow + (1.0 - a) * f;
    const double gain = f > 1e-12 ? std::clamp(1.0 - slow / f, 0.0, 1.0) : 0.0;
    const double k = band[i] * gain;
    layers.knock[i] = static_cast<float>(k);
    // The rasp takes the band's steady part at the complementary power,
    // not amplitude: the synthesiser plays the two layers' grains from
    // different firings, so their powers add, not their samples.
    layers.rasp[i] =
        static_cast<float>(static_cast<double>(x[i]) - body[i] - band[i] + band[i] * std::sqrt(1.0 - gain * gain));
  }
  return layers;
}

namespace {

// Refuses the recording: *error is its path, then the reason formatted as
// printf does (each reason starts with its ": "). Returns 0, the reader's
// answer for a refused recording.
[[gnu::format(gnu_printf, 3, 4)]] int refuse(std::string* error, const std::string& path, const char* format, ...) {
  char buf[400];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  import_set_error(error, path + buf);
  return 0;
}

}  // namespace

int import_read_recording(const ImportInput& input, const ImportOptions& options, ImportRecording* out,
                          std::string* error) {
  *out = ImportRecording{};
  out->input = input;
  out->cylinders = options.cylinders;
  if (!profile_read_audio(input.path.c_str(), &out->x, error, import_read_rules)) return 0;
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
  import_find_events(out);
  const double depth = out->firing_depth;
  if (out->events.size() < 8) {
    return refuse(error, input.path, ": no firing pattern found (only %zu firing pulses)", out->events.size());
  }
  if (!(depth >= 0.05)) {
    return refuse(error, input.path,
                  ": no firing pattern found (its loudness pulses at the firing rate with a depth of %.2f; "
                  "an engine's with 0.05 or more)",
                  depth);
  }
  // What is not an engine. Speech, birdsong and music come and go: their
  // loudness swings from one 100 ms to the next by far more than an
  // engine's, which holds steady or glides. Noise, wind and impacts have no
  // firing harmonics: the lines at the tracked rate's multiples do not stand
  // above the gaps between them (in an engine they do in at least a quarter
  // of its seconds, by 3.5 dB or more; in noise, wind and a jackhammer by
  // under 2 dB). The harmonics are only asked of a tracked speed: a given one
  // is the user's word.
  const double swing = import_loudness_swing_db(out->x);
  if (swing > IMPORT_MAX_SWING_DB) {
    return refuse(error, input.path,
                  ": not an engine: its loudness comes and goes as speech, birdsong or music does (by %.1f dB "
                  "from one 100 ms to the next; an engine's by less than %.1f dB)",
                  swing, IMPORT_MAX_SWING_DB);
  }
  // Music with a steady beat holds its loudness as well as an engine does;
  // but its notes and drums start on the beat, and an engine's firings do
  // not come and go in time with anything. A synthesiser's or a loop's
  // repetition every so many firings is not a beat.
  const ImportBeat beat = import_beat(*out);
  if (beat.time >= IMPORT_MAX_BEAT && !(beat.firings >= IMPORT_BEAT_IN_FIRINGS * beat.time)) {
    return refuse(error, input.path,
                  ": not an engine: music with a steady beat (what starts in it comes again every %.2f s, "
                  "correlation %.2f one and two beats on; an engine's under %.2f)",
                  beat.period_s, beat.time, IMPORT_MAX_BEAT);
  }
  if (input.rpm_from <= 0.0) {
    double lines = import_harmonic_lines_db(*out);
    const int crank = import_firings_per_revolution(options.cylinders);
    if (!(lines >= IMPORT_MIN_LINES_DB) && crank > 1) {
      // An engine whose cylinders sound unlike puts its sound into the lines
      // of its crank rate; those are its own, if they stand clear and its
      // firings resemble each other.
      const double at_crank = import_harmonic_lines_db(*out, crank);
      if (at_crank >= IMPORT_CLEAR_LINES_DB && import_firing_likeness(*out) >= IMPORT_MIN_LIKENESS) lines = at_crank;
    }
    if (!(lines >= IMPORT_MIN_LINES_DB)) {
      return refuse(error, input.path,
                    ": not an engine: no firing harmonics (at the tracked firing rate its harmonics stand %.1f dB "
                    "above the gaps between them in a quarter of its seconds; an engine's %.0f dB or more); if it is "
                    "an engine, give its speed (FILE@RPM or FILE@RPM1-RPM2), or its cylinders (--cylinders N) if "
                    "it has other than %d",
                    lines, IMPORT_MIN_LINES_DB, options.cylinders);
    }
    // Faint harmonics are what noise and random impacts (gravel, rain)
    // show by chance; an engine with faint harmonics still fires alike from
    // one firing to the next, noise does not.
    const double likeness = lines < IMPORT_CLEAR_LINES_DB ? import_firing_likeness(*out) : 1.0;
    if (!(likeness >= IMPORT_MIN_LIKENESS)) {
      return refuse(error, input.path,
                    ": not an engine: noise or impacts (its harmonics stand only %.1f dB above the gaps between "
                    "them, and its firings are unlike each other: correlation %.2f from one to the next; an "
                    "engine's %.2f or more); if it is an engine, give its speed (FILE@RPM or FILE@RPM1-RPM2)",
                    lines, likeness, IMPORT_MIN_LIKENESS);
    }
    // A held note (a horn, a whistle) has firing harmonics as clear as an
    // engine's, but its treble repeats from one period to the next; an
    // engine's is the noise of its combustion and valves, new in every
    // firing.
    const double treble = import_treble_repeat(*out);
    if (treble > IMPORT_MAX_TREBLE_REPEAT) {
      return refuse(error, input.path,
                    ": not an engine: a held note, as a horn's (above %.0f kHz it repeats from one firing to the next, "
                    "correlation %.2f; an engine's, the noise of its combustion, %.2f or less); if it is an engine, "
                    "give its speed (FILE@RPM or FILE@RPM1-RPM2)",
                    IMPORT_TREBLE_HZ / 1000.0, treble, IMPORT_MAX_TREBLE_REPEAT);
    }
    // Regular impacts (a wheel rattling over joints, a rotor's beat) can
    // stand above their rumble as firings do, but come slower than any
    // engine runs.
    const double rpm = import_median_rpm(*out);
    if (!(rpm >= IMPORT_MIN_RUNNING_RPM)) {
      return refuse(error, input.path,
                    ": not an engine: its pulses come slower than an engine runs (%.1f a second, %.0f rpm for %d "
                    "cylinders; an engine's %.0f rpm or more); if it is an engine, give its speed (FILE@RPM or "
                    "FILE@RPM1-RPM2), or its cylinders (--cylinders N) if it has other than %d",
                    profile_rate_from_rpm(rpm, options.cylinders), rpm, options.cylinders, IMPORT_MIN_RUNNING_RPM,
                    options.cylinders);
    }
    // Music and tonal calls (a tune, a chord, a siren, a bell, a voice over
    // a drone) can hold their loudness, keep no beat and have lines at a
    // rate the track finds; but their treble is made of notes, each
    // repeating at its own period, where an engine's is noise.
    const double tone = import_treble_tone(*out);
    if (tone > IMPORT_MAX_TREBLE_TONE) {
      return refuse(error, input.path,
                    ": not an engine: music or a tonal sound (above %.0f kHz it repeats itself as a played or sung "
                    "note does, correlation %.2f one period on; an engine's, the noise of its combustion, %.2f or "
                    "less); if it is an engine, give its speed (FILE@RPM or FILE@RPM1-RPM2)",
                    IMPORT_TONE_HZ / 1000.0, tone, IMPORT_MAX_TREBLE_TONE);
    }
  }
  out->layers = import_split_layers(out->x, out->track.steady);
  return 1;
}

double import_loudness_swing_db(const std::vector<float>& x) {
  constexpr size_t FRAME = PROFILE_RATE / 10;  // 100 ms
  constexpr size_t HALF = 5;                   // 0.5 s either side
  std::vector<double> level;
  for (size_t a = 0; a + FRAME <= x.size(); a += FRAME) {
    double e = 0.0;
    for (size_t j = a; j < a + FRAME; ++j) e += static_cast<double>(x[j]) * x[j];
    level.push_back(10.0 * std::log10(e / FRAME + 1e-20));
  }
  if (level.size() < 2 * HALF + 1) return 0.0;
  // Levels more than 40 dB under the loudest count as that floor, so a
  // pause weighs as a pause, not as minus infinity.
  const double floor = *std::max_element(level.begin(), level.end()) - 40.0;
  for (double& l : level) l = std::max(l, floor);
  std::vector<double> off;
  double sum = 0.0;
  for (size_t k = 0; k < 2 * HALF + 1; ++k) sum += level[k];
  for (size_t k = HALF; k + HALF < level.size(); ++k) {
    if (k > HALF) sum += level[k + HALF] - level[k - HALF - 1];
    off.push_back(std::fabs(level[k] - sum / (2 * HALF + 1)));
  }
  std::nth_element(off.begin(), off.begin() + static_cast<std::ptrdiff_t>(off.size() / 2), off.end());
  return off[off.size() / 2];
}

int import_firings_per_revolution(int cylinders) { return cylinders >= 4 && cylinders % 2 == 0 ? cylinders / 2 : 0; }

double import_harmonic_lines_db(const ImportRecording& rec, int fraction) {
  std::vector<double> lines;
  const double duration = profile_duration(rec.x);
  for (double t = 0.0; t + 1.0 <= duration + 1e-9; t += 0.5) {
    const size_t a = static_cast<size_t>(t * PROFILE_RATE);
    std::vector<double> w(rec.x.begin() + static_cast<std::ptrdiff_t>(a),
                          rec.x.begin() + static_cast<std::ptrdiff_t>(a + PROFILE_RATE));
    double mean = 0.0, energy = 0.0;
    for (double v : w) mean += v / static_cast<double>(w.size());
    for (double& v : w) {
      v -= mean;
      energy += v * v;
    }
    if (energy / static_cast<double>(w.size()) < 1e-6) continue;  // below -60 dBFS: a pause
    const double rate = import_rate_at(rec, t + 0.5) / fraction;
    const double gap = profile_harmonic_gap_db(profile_power_spectrum(w), rate);
    if (std::isfinite(gap)) lines.push_back(gap);
  }
  if (lines.empty()) return NAN;
  std::sort(lines.begin(), lines.end());
  return lines[lines.size() * 3 / 4];
}

namespace {

// The best, over lags lo..hi, of the correlation of x[a, a + n) with the
// stretch `lag` samples later (x must reach a + hi + n); `power` is the
// running sum of x's squares. -1 where no later stretch sounds.
double best_lagged_correlation(const std::vector<double>& x, const std::vector<double>& power, size_t a, size_t n,
                               size_t lo, size_t hi) {
  const double energy = power[a + n] - power[a];
  double best = -1.0;
  for (size_t first = lo; first <= hi; first += 8) {
    double ab[8];
    const size_t lags = std::min<size_t>(8, hi + 1 - first);
    import_lag_sums<false>(&x[a], &x[a], n, 1, static_cast<std::ptrdiff_t>(first), lags, ab, nullptr);
    for (size_t l = 0; l < lags; ++l) {
      const size_t lag = first + l;
      const double later = power[a + lag + n] - power[a + lag];
      if (later > 0.0) best = std::max(best, ab[l] / std::sqrt(energy * later));
    }
  }
  return best;
}

// The recording above cutoff_hz, and in *power the running sum of its
// squares (power[i]: of its first i samples).
std::vector<double> treble_of(const ImportRecording& rec, double cutoff_hz, std::vector<double>* power) {
  std::vector<double> treble = profile_highpass(std::vector<double>(rec.x.begin(), rec.x.end()), cutoff_hz, PROFILE_RATE);
  power->assign(treble.size() + 1, 0.0);
  for (size_t i = 0; i < treble.size(); ++i) (*power)[i + 1] = (*power)[i] + treble[i] * treble[i];
  return treble;
}

double median_of(std::vector<double> r) {
  if (r.empty()) return NAN;
  std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
  return r[r.size() / 2];
}

}  // namespace

double import_treble_repeat(const ImportRecording& rec) {
  std::vector<double> power;
  const std::vector<double> treble = treble_of(rec, IMPORT_TREBLE_HZ, &power);
  constexpr size_t WINDOW = PROFILE_RATE / 2, HOP = PROFILE_RATE / 4;
  std::vector<double> r;
  for (size_t a = 0; a + WINDOW <= treble.size(); a += HOP) {
    const double rate = import_rate_at(rec, (static_cast<double>(a) + WINDOW / 2.0) / PROFILE_RATE);
    if (!(rate > 0.0)) continue;
    // The best over lags within 3 % of the firing period, where the rate
    // may stand off by that much.
    const double period = PROFILE_RATE / rate;
    const size_t lo = static_cast<size_t>(std::floor(0.97 * period)), hi = static_cast<size_t>(std::ceil(1.03 * period));
    if (a + WINDOW + hi > treble.size()) break;
    if (!(power[a + WINDOW] - power[a] > 0.0)) continue;
    r.push_back(best_lagged_correlation(treble, power, a, WINDOW, lo, hi));
  }
  return median_of(std::move(r));
}

double import_treble_tone(const ImportRecording& rec) {
  std::vector<double> power;
  const std::vector<double> treble = treble_of(rec, IMPORT_TONE_HZ, &power);
  constexpr size_t WINDOW = PROFILE_RATE / 5;
  constexpr size_t SHORTEST = PROFILE_RATE / 1000, LONGEST = PROFILE_RATE / 50;  // periods of 1 to 20 ms
  std::vector<double> r;
  for (size_t a = 0; a + WINDOW + LONGEST <= treble.size(); a += WINDOW) {
    if (!(power[a + WINDOW] - power[a] > 1e-9 * WINDOW)) continue;  // under -90 dB: a pause
    r.push_back(best_lagged_correlation(treble, power, a, WINDOW, SHORTEST, LONGEST));
  }
  return median_of(std::move(r));
}

double import_median_rpm(const ImportRecording& rec) {
  std::vector<double> rpm;
  for (size_t e : rec.events) {
    rpm.push_back(profile_rpm_from_rate(import_rate_at(rec, static_cast<double>(e) / PROFILE_RATE), rec.cylinders));
  }
  if (rpm.empty()) return NAN;
  std::nth_element(rpm.begin(), rpm.begin() + static_cast<std::ptrdiff_t>(rpm.size() / 2), rpm.end());
  return rpm[rpm.size() / 2];
}

double import_firing_likeness(const ImportRecording& rec) {
  const std::vector<float>& x = rec.x;
  const size_t n = x.size();
  std::vector<double> sum(n + 1, 0.0);
  for (size_t i = 1; i < n; ++i) {
    const double d = static_cast<double>(x[i]) - static_cast<double>(x[i - 1]);
    sum[i + 1] = sum[i] + d * d;
  }
  const std::vector<double> env = compressed_difference_energy(sum);
  std::vector<double> r;
  for (size_t e = 0; e + 2 < rec.events.size(); ++e) {
    const size_t a = rec.events[e], b = rec.events[e + 1];
    const size_t len = std::min(b - a, rec.events[e + 2] - b);
    if (len < 16) continue;
    double ma = 0.0, mb = 0.0;
    for (size_t i = 0; i < len; ++i) {
      ma += env[a + i];
      mb += env[b + i];
    }
    ma /= static_cast<double>(len);
    mb /= static_cast<double>(len);
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (size_t i = 0; i < len; ++i) {
      ab += (env[a + i] - ma) * (env[b + i] - mb);
      aa += (env[a + i] - ma) * (env[a + i] - ma);
      bb += (env[b + i] - mb) * (env[b + i] - mb);
    }
    r.push_back(aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 0.0);
  }
  if (r.empty()) return NAN;
  std::nth_element(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(r.size() / 2), r.end());
  return r[r.size() / 2];
}

namespace {

// v less its mean over the 2 * half + 1 values around each (fewer at the
// ends).
std::vector<double> less_local_mean(const std::vector<double>& v, size_t half) {
  std::vector<double> sum(v.size() + 1, 0.0);
  for (size_t i = 0; i < v.size(); ++i) sum[i + 1] = sum[i] + v[i];
  std::vector<double> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    const size_t a = i >= half ? i - half : 0, b = std::min(v.size(), i + half + 1);
    out[i] = v[i] - (sum[b] - sum[a]) / static_cast<double>(b - a);
  }
  return out;
}

// The best, over lags lo..hi (and 2 * lag within a quarter of v), of the
// lesser of v's correlations one and two lags on; v's mean is taken as
// nought. *lag is where; NaN (lag 0) when no lag fits.
double two_lag_correlation(const std::vector<double>& v, size_t lo, size_t hi, size_t* lag) {
  double power = 0.0;
  for (double a : v) power += a * a;
  power /= static_cast<double>(v.size());
  double best = NAN;
  *lag = 0;
  if (!(power > 0.0)) return best;
  for (size_t l = std::max<size_t>(lo, 1); l <= hi && 4 * l <= v.size(); ++l) {
    double one = 0.0, two = 0.0;
    for (size_t i = 0; i + l < v.size(); ++i) one += v[i] * v[i + l];
    for (size_t i = 0; i + 2 * l < v.size(); ++i) two += v[i] * v[i + 2 * l];
    one /= static_cast<double>(v.size() - l);
    two /= static_cast<double>(v.size() - 2 * l);
    const double r = std::min(one, two) / power;
    if (std::isnan(best) || r > best) {
      best = r;
      *lag = l;
    }
  }
  return best;
}

}  // namespace

ImportBeat import_beat(const ImportRecording& rec) {
  ImportBeat beat;
  const std::vector<float>& x = rec.x;
  constexpr size_t FRAME = 256, HOP = 24;
  if (rec.events.size() < 8 || x.size() < FRAME) return beat;
  // The spectral flux at the middle of each frame, summed from the start:
  // the rise of log(1 + 1000 |X|) over the bins from 94 Hz up (the 1000
  // keeps what lies 60 dB under full scale from counting).
  std::vector<double> flux_sum(1, 0.0);
  {
    RealFft fft(FRAME);
    const std::shared_ptr<const std::vector<double>> taper = profile_hann_window(FRAME);
    std::vector<double> last(FRAME / 2 + 1, 0.0);
    for (size_t a = 0; a + FRAME <= x.size(); a += HOP) {
      for (size_t i = 0; i < FRAME; ++i) fft.in()[i] = x[a + i] * (*taper)[i];
      fft.run();
      double f = 0.0;
      for (size_t k = 2; k <= FRAME / 2; ++k) {
        const double l = std::log(1.0 + 1000.0 * std::sqrt(fft.norm(k)));
        if (a > 0) f += std::max(0.0, l - last[k]);
        last[k] = l;
      }
      flux_sum.push_back(flux_sum.back() + f);
    }
  }
  const size_t frames = flux_sum.size() - 1;
  // The flux summed up to sample s (frames centred on their middles).
  auto flux_to = [&](double s) {
    const double p = std::clamp((s - FRAME / 2.0) / HOP, 0.0, static_cast<double>(frames));
    const size_t i = std::min(static_cast<size_t>(p), frames - 1);
    return flux_sum[i] + (p - static_cast<double>(i)) * (flux_sum[i + 1] - flux_sum[i]);
  };
  // Each firing's mean flux, at its middle.
  std::vector<double> at, per_firing;
  for (size_t e = 0; e + 1 < rec.events.size(); ++e) {
    const double a = static_cast<double>(rec.events[e]), b = static_cast<double>(rec.events[e + 1]);
    at.push_back(0.5 * (a + b));
    per_firing.push_back((flux_to(b) - flux_to(a)) / (b - a) * HOP);
  }
  // In time: on a 10 ms grid, between the firings' middles.
  constexpr double STEP = PROFILE_RATE / 100.0;
  std::vector<double> grid;
  size_t j = 0;
  for (double s = at.front(); s <= at.back(); s = at.front() + static_cast<double>(grid.size()) * STEP) {
    while (j + 2 < at.size() && at[j + 1] < s) ++j;
    const double w = std::clamp((s - at[j]) / (at[j + 1] - at[j]), 0.0, 1.0);
    grid.push_back(per_firing[j] + w * (per_firing[j + 1] - per_firing[j]));
  }
  size_t lag = 0;
  beat.time = two_lag_correlation(less_local_mean(grid, 100), 25, 150, &lag);
  beat.period_s = lag > 0 ? static_cast<double>(lag) / 100.0 : NAN;
  // In firings: over as many firings as the beats' 0.25-1.5 s hold at
  // the recording's mean rate.
  const double rate = static_cast<double>(at.size() - 1) / ((at.back() - at.front()) / PROFILE_RATE);
  if (std::isfinite(rate) && rate > 0.0) {
    beat.firings = two_lag_correlation(less_local_mean(per_firing, static_cast<size_t>(rate)),
                                       static_cast<size_t>(0.25 * rate), static_cast<size_t>(1.5 * rate), &lag);
  }
  return beat;
}
