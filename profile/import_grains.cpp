// SPDX-License-Identifier: MIT
// The importer's grains, their choice and their levels (steps 5-7 in
// profile_import.h), and the banks in the synthesiser's stored form.
#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>

#include "engine_sound.h"
#include "import_error.h"
#include "import_lags.h"
#include "profile_fft.h"
#include "profile_import.h"

// ---------------------------------------------------------------------------
// Grains

namespace {

// Each grain starts PRE_ROLL samples before its onset, fading in over them,
// and fades out over its last FADE_OUT samples; the two fades are
// complements (sin^2 and cos^2), so where one grain ends as the next begins
// at the band's slowest speed the two add up to one.
constexpr int PRE_ROLL = IMPORT_GRAIN_FADE;
constexpr int FADE_OUT = IMPORT_GRAIN_FADE;
constexpr double ALIKE = 0.97;
constexpr double LEVEL_REACH_DB = 6.0;
// How far (samples) the knock's and the rasp's cycles may move to match
// their band's average cycle: the events are found on the knock's onset,
// which they keep within a few samples.
constexpr int ALIGN_REACH = 24;
// The exhaust pulse (BODY) keeps no fixed distance from the knock's onset
// (on real engines its cycles sit anywhere within the 2 ms either side that
// the knock's reach allows, and pile up at its ends): its cycles may move by
// up to ALIGN_BODY_REACH of the band's fastest firing period, short of half
// of it, where a cycle would match the average as well one period earlier
// as one later. Every reach from 0.40 to 0.50 lines the pulses up about
// equally well; 0.42 changed the rest of the sound least. The pulse lies
// below 400 Hz, so its match is measured on every ALIGN_BODY_STEP-th sample
// (3000 Hz).
constexpr double ALIGN_BODY_REACH = 0.42;
constexpr int ALIGN_BODY_STEP = 4;

constexpr double MED_FROM = ENGINE_BAND_MED_RPM;
constexpr double HIGH_FROM = ENGINE_BAND_HIGH_RPM;
constexpr double CROSSFADE = ENGINE_CROSSFADE_RPM;

// Bands an event serves: its own, and the neighbour whose crossfade it lies in.
bool serves(double rpm, int band) {
  switch (band) {
    case 0: return rpm < MED_FROM + CROSSFADE;
    case 1: return rpm >= MED_FROM && rpm <= HIGH_FROM + CROSSFADE;
    default: return rpm > HIGH_FROM;
  }
}

int home_band(double rpm) { return rpm < MED_FROM ? 0 : rpm <= HIGH_FROM ? 1 : 2; }

double smooth(double t) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(t, 0.0, 1.0)); }

// Fade window of a grain of `length`.
std::vector<double> fade_window(int length) {
  // The fades' weights, made once: every cut asks for them.
  static const std::array<double, PRE_ROLL> rise = [] {
    std::array<double, PRE_ROLL> r{};
    for (int i = 0; i < PRE_ROLL; ++i) r[static_cast<size_t>(i)] = smooth(static_cast<double>(i) / PRE_ROLL);
    return r;
  }();
  static const std::array<double, FADE_OUT> fall = [] {
    std::array<double, FADE_OUT> f{};
    for (int i = 0; i < FADE_OUT; ++i) f[static_cast<size_t>(i)] = 1.0 - smooth(static_cast<double>(i) / FADE_OUT);
    return f;
  }();
  std::vector<double> w(static_cast<size_t>(length), 1.0);
  for (int i = 0; i < PRE_ROLL; ++i) w[static_cast<size_t>(i)] = rise[static_cast<size_t>(i)];
  for (int i = 0; i < FADE_OUT; ++i) w[static_cast<size_t>(length - FADE_OUT + i)] *= fall[static_cast<size_t>(i)];
  return w;
}

// Where a grain's material lies: an event of a recording and the layer's
// shift onto its band's average cycle.
struct Cut {
  const ImportRecording* rec = nullptr;
  size_t event = 0;
  int shift[3] = {0, 0, 0};
};

// One firing cut for one band: its three layers, faded.
struct Candidate {
  std::vector<double> layer[3];
  double rpm;
  double strength;
  int from_band;  // the band whose events it came from
  Cut from;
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

// Where sample `r` after the onset of a cycle `cycle` samples long comes
// from: the cycle itself up to its end, then its second half played back and
// forth (a quiet stretch without the next firing's onset, however long the
// grain has to sound).
size_t source_offset(int r, int cycle) {
  if (r < cycle) return static_cast<size_t>(r);
  const int half = std::max(1, cycle / 2);
  const int m = (r - cycle) % (2 * half);
  return static_cast<size_t>(m < half ? cycle - 1 - m : cycle - 2 * half + (m - half));
}

// The part of a cycle a grain of `band` plays before its tail is folded:
// the event's own period, but no more than the grain holds.
int cycle_of(double rpm, int band) {
  const double period = PROFILE_RATE / profile_rate_from_rpm(rpm, 4);
  return std::clamp(static_cast<int>(std::lround(period)), 2, import_grain_length(band) - PRE_ROLL);
}

// A band's tone correction: a zero-phase gain over frequency (a cut), in dB
// at the third-octave centres TONE_FIRST..TONE_LAST (10^(k/10) Hz, 100 Hz to
// 5 kHz), straight between them on a logarithmic frequency scale and held
// beyond the top.
constexpr int TONE_FIRST = 20;
constexpr int TONE_LAST = 37;
constexpr int TONE_BANDS = TONE_LAST - TONE_FIRST + 1;
constexpr double TONE_TAPER = 3.0;
using ToneCorrection = std::array<double, TONE_BANDS>;

double tone_gain_db(const ToneCorrection& c, double f) {
  const double k = f > 0.0 ? 10.0 * std::log10(f) - TONE_FIRST : -TONE_TAPER;
  // Below the lowest band nothing was measured: the correction fades to
  // nought over TONE_TAPER third octaves (to 50 Hz), leaving the firing
  // rate's own lines as they were.
  if (k <= 0.0) return c[0] * std::max(0.0, 1.0 + k / TONE_TAPER);
  if (k >= TONE_BANDS - 1) return c[TONE_BANDS - 1];
  const int i = static_cast<int>(k);
  const double t = k - i;
  return c[static_cast<size_t>(i)] * (1.0 - t) + c[static_cast<size_t>(i + 1)] * t;
}

// The stretch a grain is cut from is filtered with TONE_MARGIN samples of
// the recording on each side (the correction is smooth over a third of an
// octave, so its response has died away well within them), in one transform
// of TONE_FFT points that holds every band's stretch and its margins.
constexpr int TONE_MARGIN = 512;
constexpr size_t TONE_FFT = 4096;

struct ToneFilter {
  ComplexFft forward{TONE_FFT, FFTW_FORWARD};
  ComplexFft backward{TONE_FFT, FFTW_BACKWARD};
  std::vector<double> gain = std::vector<double>(TONE_FFT, 1.0);
  explicit ToneFilter(const ToneCorrection& c) {
    for (size_t k = 0; k < TONE_FFT; ++k) {
      const double f = static_cast<double>(std::min(k, TONE_FFT - k)) * PROFILE_RATE / static_cast<double>(TONE_FFT);
      gain[k] = std::pow(10.0, tone_gain_db(c, f) / 20.0) / static_cast<double>(TONE_FFT);
    }
  }
};

// One layer of an event cut for `band`: from PRE_ROLL samples before the
// (shifted) onset, the cycle and then its folded tail, under the fade
// window, its DC removed. With a filter, the stretch is filtered first, so
// the fades and the alignment stay as they are.
std::vector<double> cut_layer(const Cut& from, int layer, int band, ToneFilter* filter) {
  const ImportRecording& rec = *from.rec;
  const std::vector<float>& signal = layer == 0 ? rec.layers.knock : layer == 1 ? rec.layers.body : rec.layers.rasp;
  const int length = import_grain_length(band);
  const int cycle = cycle_of(rec.event_rpm[from.event], band);
  const std::vector<double> w = fade_window(length);
  const size_t onset = static_cast<size_t>(static_cast<std::ptrdiff_t>(rec.events[from.event]) + from.shift[layer]);
  const size_t first = onset - PRE_ROLL;
  std::vector<double> stretch(static_cast<size_t>(PRE_ROLL + cycle));
  if (filter == nullptr) {
    for (size_t i = 0; i < stretch.size(); ++i) stretch[i] = signal[first + i];
  } else {
    fftw_complex* b = filter->forward.buf();
    for (size_t i = 0; i < TONE_FFT; ++i) {
      const long at = static_cast<long>(first) - TONE_MARGIN + static_cast<long>(i);
      const bool inside = i < stretch.size() + 2 * TONE_MARGIN && at >= 0 && at < static_cast<long>(signal.size());
      b[i][0] = inside ? signal[static_cast<size_t>(at)] : 0.0;
      b[i][1] = 0.0;
    }
    filter->forward.run();
    fftw_complex* c = filter->backward.buf();
    for (size_t k = 0; k < TONE_FFT; ++k) {
      c[k][0] = b[k][0] * filter->gain[k];
      c[k][1] = b[k][1] * filter->gain[k];
    }
    filter->backward.run();
    for (size_t i = 0; i < stretch.size(); ++i) stretch[i] = c[i + TONE_MARGIN][0];
  }
  std::vector<double> g(static_cast<size_t>(length), 0.0);
  for (int i = 0; i < length; ++i) {
    const size_t at = i < PRE_ROLL ? static_cast<size_t>(i) : PRE_ROLL + source_offset(i - PRE_ROLL, cycle);
    g[static_cast<size_t>(i)] = stretch[at] * w[static_cast<size_t>(i)];
  }
  remove_dc(g, w);
  return g;
}

Candidate cut(const ImportRecording& rec, size_t e, int band, int from_band, const int shift[3]) {
  Candidate c;
  c.rpm = rec.event_rpm[e];
  c.strength = rec.event_strength[e];
  c.from_band = from_band;
  c.from.rec = &rec;
  c.from.event = e;
  for (int layer = 0; layer < 3; ++layer) c.from.shift[layer] = shift[layer];
  for (int layer = 0; layer < 3; ++layer) c.layer[layer] = cut_layer(c.from, layer, band, nullptr);
  return c;
}

// The signed correlation of two grains, NaN where either is silent.
double signed_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : NAN;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double r = signed_correlation(a, b);
  return std::isnan(r) ? 1.0 : std::fabs(r);  // a silent grain is like any other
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

// The stretch of a cycle the grains of `band` are aligned on: from the onset,
// the firing period at the band's fastest speed (1050, 1550 and 2200 rpm),
// which every cycle of the band holds.
int align_length(int band) {
  static constexpr double fastest[ENGINE_BANDS] = {ENGINE_BAND_MED_RPM + ENGINE_CROSSFADE_RPM,
                                                   ENGINE_BAND_HIGH_RPM + ENGINE_CROSSFADE_RPM, ENGINE_RPM_MAX};
  return static_cast<int>(PROFILE_RATE / profile_rate_from_rpm(fastest[band], 4));
}

// How far a cycle of `layer` may move in `band` to match the band's average.
int align_reach(int layer, int band) {
  return layer == 1 ? static_cast<int>(ALIGN_BODY_REACH * align_length(band)) : ALIGN_REACH;
}

// The furthest any layer's cycle of `band` may move.
int align_reach_of_band(int band) { return std::max(align_reach(0, band), align_reach(1, band)); }

BandCandidates candidates_of_band(const std::vector<ImportRecording>& recordings, int band) {
  struct Ref {
    const ImportRecording* rec;
    size_t index;
    double rpm;
    double strength;
    int shift[3];
  };
  const int stretch = align_length(band);
  const size_t reach = static_cast<size_t>(align_reach_of_band(band));
  std::vector<Ref> own, others;
  for (const ImportRecording& rec : recordings) {
    for (size_t e = 0; e < rec.events.size(); ++e) {
      // Grains need their pre-roll and their cycle inside the recording,
      // wherever the alignment moves them.
      const size_t cycle = static_cast<size_t>(std::max(cycle_of(rec.event_rpm[e], band), stretch));
      if (rec.events[e] < PRE_ROLL + reach || rec.events[e] + cycle + reach > rec.x.size()) continue;
      (serves(rec.event_rpm[e], band) ? own : others)
          .push_back({&rec, e, rec.event_rpm[e], rec.event_strength[e], {0, 0, 0}});
    }
  }
  // Each layer's cycles aligned to the band's average cycle of that layer:
  // the synthesiser plays a layer's grains one after another in any order,
  // so the firing harmonics last only where every grain's waveform sits at
  // the same point of its cycle, and a layer's waveform (the exhaust pulse
  // most of all) need not keep one distance from the knock's onset. The
  // average is made from the band's own cycles, each normalised to its
  // level; each cycle then moves to the lag within its layer's reach where
  // it correlates best with it; twice, the second average from the moved
  // cycles, and the lags' median taken off so the average stays on the onset.
  for (int layer = 0; layer < 3 && !own.empty(); ++layer) {
    const int layer_reach = align_reach(layer, band);
    const int step = layer == 1 ? ALIGN_BODY_STEP : 1;
    auto signal = [&](const Ref& r) {
      const std::vector<float>& v =
          layer == 0 ? r.rec->layers.knock : layer == 1 ? r.rec->layers.body : r.rec->layers.rasp;
      return v.data() + r.rec->events[r.index];
    };
    for (int round = 0; round < 2; ++round) {
      std::vector<double> average(static_cast<size_t>(stretch), 0.0);
      for (const Ref& r : own) {
        const float* x = signal(r) + r.shift[layer];
        double norm = 0.0;
        for (int j = 0; j < stretch; ++j) norm += static_cast<double>(x[j]) * x[j];
        if (!(norm > 0.0)) continue;
        norm = 1.0 / std::sqrt(norm);
        for (int j = 0; j < stretch; ++j) average[static_cast<size_t>(j)] += x[j] * norm;
      }
      std::vector<int> lags;
      for (std::vector<Ref>* list : {&own, &others}) {
        if (round == 0 && list == &others) continue;
        for (Ref& r : *list) {
          const int best = import_best_lag(signal(r), average, step, layer_reach);
          r.shift[layer] = best;
          if (list == &own) lags.push_back(best);
        }
      }
      std::nth_element(lags.begin(), lags.begin() + static_cast<std::ptrdiff_t>(lags.size() / 2), lags.end());
      const int middle = lags[lags.size() / 2];
      for (std::vector<Ref>* list : {&own, &others}) {
        for (Ref& r : *list) r.shift[layer] = std::clamp(r.shift[layer] - middle, -layer_reach, layer_reach);
      }
    }
  }
  BandCandidates out;
  std::sort(own.begin(), own.end(), [](const Ref& a, const Ref& b) { return a.rpm < b.rpm; });
  for (int r = 0; r < GRAINS_PER_BANK && !own.empty(); ++r) {
    const size_t lo = own.size() * static_cast<size_t>(r) / GRAINS_PER_BANK;
    const size_t hi = own.size() * static_cast<size_t>(r + 1) / GRAINS_PER_BANK;
    std::vector<Ref> run(own.begin() + static_cast<std::ptrdiff_t>(lo), own.begin() + static_cast<std::ptrdiff_t>(hi));
    std::stable_sort(run.begin(), run.end(), [](const Ref& a, const Ref& b) { return a.strength > b.strength; });
    for (const Ref& ref : run) out.list.push_back(cut(*ref.rec, ref.index, band, band, ref.shift));
    out.runs.push_back(out.list.size());
  }
  out.own = out.list.size();
  const double centre = band == 0 ? 750.0 : band == 1 ? 1200.0 : 1800.0;
  std::stable_sort(others.begin(), others.end(), [&](const Ref& a, const Ref& b) {
    return std::fabs(a.rpm - centre) < std::fabs(b.rpm - centre);
  });
  for (const Ref& ref : others) out.list.push_back(cut(*ref.rec, ref.index, band, home_band(ref.rpm), ref.shift));
  return out;
}

// The firing a run of the band's own events gave a bank: the run's
// candidates [begin, end), the one taken and its place in the bank.
struct RunPick {
  size_t begin, end;
  size_t candidate;
  size_t place;
};

// How hard a grain pulses at its firing rate: the line at the firing rate
// of its power over one firing period from its onset (the first Fourier
// coefficient of the squared waveform, with the phase it has against the
// onset). The synthesiser adds the powers of grains of different firings,
// so the lines of grains that play one after another at the same point of
// their cycles add up to the line of the sound's power.
struct Pulse {
  double re = 0.0, im = 0.0;
};

Pulse pulse_of(const Candidate& k, int layer, int band) {
  const std::vector<double>& g = k.layer[layer];
  const int cycle = cycle_of(k.rpm, band);
  Pulse p;
  for (int i = 0; i < cycle; ++i) {
    const double power = g[static_cast<size_t>(PRE_ROLL + i)] * g[static_cast<size_t>(PRE_ROLL + i)];
    const double angle = 2.0 * std::numbers::pi * i / cycle;
    p.re += power * std::cos(angle);
    p.im -= power * std::sin(angle);
  }
  return p;
}

// The firings a band's run must hold on average for its bank to be
// tempered (below): the strongest of two or three is no great bias, and the
// others are the ones placed less surely on their onsets (tempered, the
// committed truck's high bands, with two firings a run, moved the truck's
// default track 1.6 points further from the preview's speed).
constexpr size_t TEMPER_FROM_RUN = 4;

// The onset score that puts each run's strongest firing first measures how
// sharply a firing starts, and on some engines the sharpest firings are
// also the loudest knocks, standing out most from the rest of their cycle: a
// bank of them then pulses harder at the firing rate than the engine does
// (on a steady propeller aircraft, 856 firings in runs of 13, the treble's
// modulation came out twice the recording's). So where the runs' picks
// (`picks`) pulse, on average, harder than all the band's own firings do,
// by more than a bank of as many of them drawn at random commonly would by
// chance (one standard error), the hardest picks give way, one run at a
// time, to the strongest firing of the same run that pulses no harder than
// the band's average, until the bank no longer does. `replace(pick, i)` puts
// candidate i in the pick's place if it is distinct from the rest of the
// bank (and says whether it did). A grain's pulse is measured along the
// phase of the band's average pulse, so one that sits off its onset counts
// for little. A bank that does not pulse too hard keeps every pick; BODY,
// whose strongest firings carry the firing harmonics (and which lies
// mostly below the treble), is not tempered; nor is a band whose runs hold
// fewer than TEMPER_FROM_RUN firings on average.
template <typename Replace>
void temper_pulses(const BandCandidates& c, int layer, int band, std::vector<RunPick>* picks, Replace replace) {
  if (picks->empty() || c.own < TEMPER_FROM_RUN * picks->size()) return;
  std::vector<Pulse> pulses(c.own);
  Pulse all;
  for (size_t i = 0; i < c.own; ++i) {
    pulses[i] = pulse_of(c.list[i], layer, band);
    all.re += pulses[i].re;
    all.im += pulses[i].im;
  }
  const double line = std::hypot(all.re, all.im);
  if (!(line > 0.0)) return;
  // Each grain's line along the average pulse's phase, their mean and
  // spread over the band's firings.
  const double ur = all.re / line, ui = all.im / line;
  std::vector<double> along(c.own);
  const double average = line / static_cast<double>(c.own);
  double spread = 0.0;
  for (size_t i = 0; i < c.own; ++i) {
    along[i] = pulses[i].re * ur + pulses[i].im * ui;
    spread += (along[i] - average) * (along[i] - average) / static_cast<double>(c.own);
  }
  const double limit = average + std::sqrt(spread / static_cast<double>(picks->size()));
  double bank = 0.0;
  for (const RunPick& p : *picks) bank += along[p.candidate];
  const double n = static_cast<double>(picks->size());
  std::vector<bool> settled(picks->size(), false);
  while (bank / n > limit) {
    size_t hardest = picks->size();
    for (size_t r = 0; r < picks->size(); ++r) {
      if (settled[r]) continue;
      if (hardest == picks->size() || along[(*picks)[r].candidate] > along[(*picks)[hardest].candidate]) hardest = r;
    }
    if (hardest == picks->size()) break;
    settled[hardest] = true;
    RunPick& p = (*picks)[hardest];
    for (size_t i = p.begin; i < p.end; ++i) {
      if (i == p.candidate || along[i] > average || !replace(p, i)) continue;
      bank += along[i] - along[p.candidate];
      p.candidate = i;
      break;
    }
  }
}

// What a chosen grain is made of: one cut, or a blend of two.
struct Origin {
  Cut a, b;
  double wa = 1.0, wb = 0.0;
};

// Chooses 64 distinct grains of one layer from the band's candidates; says
// where they came from (`origins`, place by place) and which places hold the
// band's own firings.
int choose_bank(const BandCandidates& c, int layer, int band, std::vector<std::vector<double>>* chosen,
                std::vector<Origin>* origins, std::vector<bool>* own_at, std::string* source, std::string* error) {
  chosen->clear();
  origins->clear();
  std::vector<bool> used(c.list.size(), false), in_bank(c.list.size(), false);
  auto take = [&](size_t i) {
    used[i] = true;
    if (!distinct(c.list[i].layer[layer], *chosen)) return false;
    in_bank[i] = true;
    chosen->push_back(c.list[i].layer[layer]);
    origins->push_back(Origin{c.list[i].from, Cut{}, 1.0, 0.0});
    return true;
  };
  // The strongest distinct onset of each run, then the rest of the band's own
  // events, strongest first.
  std::vector<RunPick> picks;
  size_t begin = 0;
  for (size_t end : c.runs) {
    for (size_t i = begin; i < end; ++i) {
      if (take(i)) {
        picks.push_back({begin, end, i, chosen->size() - 1});
        break;
      }
    }
    begin = end;
  }
  if (layer != 1) {
    temper_pulses(c, layer, band, &picks, [&](const RunPick& p, size_t i) {
      for (size_t k = 0; k < chosen->size(); ++k) {
        if (k != p.place && correlation(c.list[i].layer[layer], (*chosen)[k]) >= ALIKE) return false;
      }
      used[i] = true;
      in_bank[p.candidate] = false;
      in_bank[i] = true;
      (*chosen)[p.place] = c.list[i].layer[layer];
      (*origins)[p.place] = Origin{c.list[i].from, Cut{}, 1.0, 0.0};
      return true;
    });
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
          origins->push_back(Origin{(*origins)[order == 0 ? i : (i + gap) % firings].a,
                                    (*origins)[order == 0 ? (i + gap) % firings : i].a, ca, sa});
          ++blends;
        }
      }
    }
  }
  // A steady engine (or a recording that loops) can hold far more firings
  // than distinct ones once they are aligned: the exhaust pulse of one
  // firing is then all but that of the next. Such firings are what the
  // engine sounds like, so the bank fills up with them, in the order of
  // care, rather than refusing a recording that has them in plenty.
  size_t alike = 0;
  for (size_t i = 0; i < c.list.size() && chosen->size() < GRAINS_PER_BANK; ++i) {
    if (in_bank[i]) continue;
    chosen->push_back(c.list[i].layer[layer]);
    origins->push_back(Origin{c.list[i].from, Cut{}, 1.0, 0.0});
    ++alike;
  }
  if (chosen->size() < GRAINS_PER_BANK) {
    const bool several = std::any_of(c.list.begin(), c.list.end(),
                                     [&](const Candidate& k) { return k.from.rec != c.list[0].from.rec; });
    char buf[400];
    int len = std::snprintf(
        buf, sizeof buf, "too little distinct material for %s: %zu different firings in all recordings (64 are needed)",
        engine_bank_names[layer][band], firings);
    // Where most of the firings are each alike to one already taken, the
    // sound comes round again and again, as a short loop's does: saying so
    // tells the user why a recording of so many firings is short of them.
    if (alike > firings) {
      std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                    "; %s: %s other %zu firings are each alike to one of those",
                    several ? "the recordings repeat themselves" : "the recording repeats itself",
                    several ? "their" : "its", alike);
    }
    // Made from one recording, the refusal names it, as the reader's do.
    std::string text = buf;
    if (!c.list.empty() && !several && !c.list[0].from.rec->input.path.empty()) {
      text = c.list[0].from.rec->input.path + ": " + text;
    }
    import_set_error(error, text);
    return 0;
  }
  // The grains stay in the order of care, so the own firings, which run up
  // the band's speeds, alternate between the even and the odd places: each
  // half of the bank gets half of them, over all their speeds, and its share
  // of the lent grains. Both halves must be alike: in a crossfade the draw
  // alternates between them firing by firing, and halves unlike each other
  // (one of the band's own firings, the other of grains lent by a
  // neighbour) would sound as a firing rate of half the true one.
  own_at->assign(chosen->size(), false);
  std::fill(own_at->begin(), own_at->begin() + static_cast<std::ptrdiff_t>(from_own), true);
  char buf[400];
  int len = std::snprintf(buf, sizeof buf, "%zu from %zu firings of the %s band", from_own, c.own, engine_band_names[band]);
  for (int b = 0; b < 3; ++b) {
    if (lent[b] == 0) continue;
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                         ", %zu from the %s band (too little material in the %s band)", lent[b],
                         engine_band_names[b], engine_band_names[band]);
  }
  if (blends > 0) {
    len += std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), ", %zu blends of two of them", blends);
  }
  if (alike > 0) {
    std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), ", %zu more firings alike to those", alike);
  }
  *source = buf;
  return 1;
}

double energy(const std::vector<double>& g) {
  double e = 0.0;
  for (double v : g) e += v * v;
  return e;
}

// The synthesiser draws a grain index as the low six bits of its generator,
// which steps as x -> 13x + 31 (mod 64) there (1664525 and 1013904223 reduced
// mod 64). A firing with all three layers on takes two noise draws, one index
// per layer and band sounding and an interval draw: 6 steps outside a
// crossfade, 9 inside. So a layer's index in one band follows x -> f^6(x) at
// a steady speed (two cycles of 32, one of each parity) and x -> f^9(x) in a
// crossfade (one cycle of 64). The position of each index along those cycles.
struct IndexCycles {
  int steady_at[GRAINS_PER_BANK];     // position along its steady cycle (0..31)
  int crossfade_at[GRAINS_PER_BANK];  // position along the crossfade cycle (0..63)
};

// The index n steps of the generator after x.
int index_after(int x, int n) {
  for (int i = 0; i < n; ++i) x = static_cast<int>((1664525u * static_cast<uint32_t>(x) + 1013904223u) & 63u);
  return x;
}

IndexCycles index_cycles() {
  IndexCycles c{};
  for (int start : {0, 1}) {
    int x = start;
    for (int n = 0; n < GRAINS_PER_BANK / 2; ++n, x = index_after(x, 6)) c.steady_at[x] = n;
  }
  int x = 0;
  for (int n = 0; n < GRAINS_PER_BANK; ++n, x = index_after(x, 9)) c.crossfade_at[x] = n;
  return c;
}

// The lines of a cycle's level sequence that would sound as a pattern over
// the firings: from 5/32 of the firing rate up to a half (a pattern every
// second, third or fourth firing, and between), which lie between the
// firing harmonics and make lines of their own. Slower variation (periods
// over 6.4 firings) stays beside the harmonics, a wander of the level; the
// variance has to go somewhere, and there it leaves the harmonics clear.
std::vector<int> patterned_lines(int length) {
  std::vector<int> k;
  for (int i = length * 5 / 32; i <= length / 2; ++i) k.push_back(i);
  return k;
}

// Reorders a bank's grains so that their levels, met one firing after
// another along the index cycles above, carry as little as possible at the
// patterned lines: a bank in choice order (strongest first) falls in level
// along its indices, which the cycles turn into a pattern every fourth
// firing, heard as a line at a quarter of the firing rate. The band's own
// firings keep their parity (each half's share of them); the other grains
// may move between the halves, whose mean levels must meet for the
// crossfade's cycle, which alternates between them.
// Swaps that lower the patterned power are made until none does; the order
// is a pure function of the grains' levels.
void place_against_index_cycles(std::vector<std::vector<double>>* bank, std::vector<Origin>* origins,
                                std::vector<bool> own_at) {
  static const IndexCycles cycles = index_cycles();
  const size_t n = bank->size();
  std::vector<double> level(n);
  double mean = 0.0;
  for (size_t p = 0; p < n; ++p) {
    level[p] = std::sqrt(energy((*bank)[p]));
    mean += level[p] / static_cast<double>(n);
  }
  for (double& l : level) l -= mean;
  // The patterned lines of the three cycles (steady even, steady odd,
  // crossfade), each with its DFT term at every place (none off its cycle),
  // and its value kept up to date as grains swap.
  struct Line {
    double wr[GRAINS_PER_BANK], wi[GRAINS_PER_BANK];
    double re, im;
  };
  std::vector<Line> lines;
  for (int cycle = 0; cycle < 3; ++cycle) {
    const int length = cycle == 2 ? GRAINS_PER_BANK : GRAINS_PER_BANK / 2;
    for (int k : patterned_lines(length)) {
      Line l{};
      for (size_t p = 0; p < n; ++p) {
        if (cycle != 2 && static_cast<int>(p % 2) != cycle) continue;
        const int at = cycle == 2 ? cycles.crossfade_at[p] : cycles.steady_at[p];
        const double angle = -2.0 * std::numbers::pi * static_cast<double>(k * at % length) / length;
        l.wr[p] = std::cos(angle);
        l.wi[p] = std::sin(angle);
        l.re += level[p] * l.wr[p];
        l.im += level[p] * l.wi[p];
      }
      lines.push_back(l);
    }
  }
  // A swap of the grains at a and b moves each line by d (w(a) - w(b)).
  auto moved = [](const Line& l, size_t a, size_t b, double d, double* re, double* im) {
    *re = l.re + d * l.wr[a] - d * l.wr[b];
    *im = l.im + d * l.wi[a] - d * l.wi[b];
  };
  std::vector<size_t> order(n);
  for (size_t p = 0; p < n; ++p) order[p] = p;
  for (int pass = 0; pass < 64; ++pass) {
    bool improved = false;
    for (size_t a = 0; a < n; ++a) {
      for (size_t b = a + 1; b < n; ++b) {
        if ((b - a) % 2 != 0 && (own_at[a] || own_at[b])) continue;
        const double d = level[b] - level[a];
        if (d == 0.0) continue;
        double change = 0.0;
        for (const Line& l : lines) {
          double re, im;
          moved(l, a, b, d, &re, &im);
          change += re * re + im * im - (l.re * l.re + l.im * l.im);
        }
        if (!(change < -1e-12)) continue;
        for (Line& l : lines) moved(l, a, b, d, &l.re, &l.im);
        std::swap(level[a], level[b]);
        std::swap(order[a], order[b]);
        const bool own_a = own_at[a];
        own_at[a] = own_at[b];
        own_at[b] = own_a;
        improved = true;
      }
    }
    if (!improved) break;
  }
  std::vector<std::vector<double>> placed(n);
  std::vector<Origin> placed_origins(n);
  for (size_t p = 0; p < n; ++p) {
    placed[p] = std::move((*bank)[order[p]]);
    placed_origins[p] = (*origins)[order[p]];
  }
  *bank = std::move(placed);
  *origins = std::move(placed_origins);
}

// How alike two grains are in shape: their correlation, signed (a grain
// and its negative sound alike in level only).
double likeness(const std::vector<double>& a, const std::vector<double>& b) {
  const double r = signed_correlation(a, b);
  return std::isnan(r) ? 0.0 : r;
}

// How alike a layer's firings of the band are to the firing after them in
// their recording, cut and aligned as the grains are: the mean likeness
// over the band's own events whose next event is the band's own too; NaN
// when there are none (a band all of lent grains).
double recorded_likeness(const BandCandidates& c, int layer) {
  struct At {
    const ImportRecording* rec;
    size_t event;
    size_t index;
  };
  auto before = [](const At& a, const At& b) { return a.rec != b.rec ? a.rec < b.rec : a.event < b.event; };
  std::vector<At> own;
  for (size_t i = 0; i < c.own; ++i) own.push_back({c.list[i].from.rec, c.list[i].from.event, i});
  std::sort(own.begin(), own.end(), before);
  double sum = 0.0;
  size_t pairs = 0;
  for (size_t k = 0; k + 1 < own.size(); ++k) {
    if (own[k + 1].rec != own[k].rec || own[k + 1].event != own[k].event + 1) continue;
    sum += likeness(c.list[own[k].index].layer[layer], c.list[own[k + 1].index].layer[layer]);
    ++pairs;
  }
  return pairs > 0 ? sum / static_cast<double>(pairs) : NAN;
}

// How alike the grains of a bank are that the synthesiser plays one after
// another: each index and the one its draw gives next, six steps of the
// generator on at a steady speed and nine inside a crossfade (see
// IndexCycles), the mean likeness over both: a bank serves both.
double played_likeness(const std::vector<std::vector<double>>& bank) {
  double sum = 0.0;
  for (int x = 0; x < GRAINS_PER_BANK; ++x) {
    for (int steps : {6, 9}) {
      sum += likeness(bank[static_cast<size_t>(x)], bank[static_cast<size_t>(index_after(x, steps))]);
    }
  }
  return sum / (2 * GRAINS_PER_BANK);
}

// Draws each grain of a bank of `band` a share of the way towards the bank's
// average shape, so that the grains the synthesiser plays one after another
// are as alike as the recording's firings are to the firings after them.
// An engine's neighbouring firings are alike; the draw meets the grains in
// an order of its own, across the band's speeds, so each grain is followed
// by one unlike it, and what changes from one firing to the next spreads
// between the firing harmonics. The share is found from the recording
// itself (`recorded`, recorded_likeness): a steady engine's grains move
// more, a rough engine's less, and a bank already as alike as its
// recording not at all. Each grain keeps its own energy, so the firing-to-
// firing variation of the level stays. The average is that of the grains'
// shapes (each normalised), which all sit at one point of their cycle, as
// the alignment put them, given the grains' own tone (below). The share is
// found by halving the interval (the likeness grows with it) to within
// 2^-30.
void draw_towards_average(std::vector<std::vector<double>>* bank, double recorded, int band) {
  if (!std::isfinite(recorded) || !(played_likeness(*bank) < recorded)) return;
  const std::vector<double> fade = fade_window(import_grain_length(band));
  std::vector<std::vector<double>> shape;
  std::vector<double> level, average((*bank)[0].size(), 0.0);
  for (const std::vector<double>& g : *bank) {
    level.push_back(std::sqrt(energy(g)));
    std::vector<double> u(g.size(), 0.0);
    if (level.back() > 0.0) {
      for (size_t i = 0; i < g.size(); ++i) u[i] = g[i] / level.back();
    }
    for (size_t i = 0; i < g.size(); ++i) average[i] += u[i];
    shape.push_back(std::move(u));
  }
  const double norm = std::sqrt(energy(average));
  if (!(norm > 0.0)) return;
  for (double& v : average) v /= norm;
  // The average keeps what is alike in every grain and loses what differs,
  // so it is duller than the grains (an engine's firings share their low
  // harmonics more than the sound between them); drawn towards it, the
  // grains would lose their tone as well. So it takes the grains' mean
  // power spectrum, keeping its own phase, under the fade window.
  {
    constexpr size_t N = 4096;  // twice the longest grain and more
    ComplexFft forward(N, FFTW_FORWARD), backward(N, FFTW_BACKWARD);
    std::vector<double> power(N, 0.0);
    for (const std::vector<double>& u : shape) {
      for (size_t i = 0; i < N; ++i) {
        forward.buf()[i][0] = i < u.size() ? u[i] : 0.0;
        forward.buf()[i][1] = 0.0;
      }
      forward.run();
      for (size_t k = 0; k < N; ++k) power[k] += std::norm(std::complex<double>(forward.buf()[k][0], forward.buf()[k][1]));
    }
    for (size_t i = 0; i < N; ++i) {
      forward.buf()[i][0] = i < average.size() ? average[i] : 0.0;
      forward.buf()[i][1] = 0.0;
    }
    forward.run();
    for (size_t k = 0; k < N; ++k) {
      const std::complex<double> a(forward.buf()[k][0], forward.buf()[k][1]);
      const std::complex<double> b =
          std::abs(a) > 0.0 ? a / std::abs(a) * std::sqrt(power[k] / static_cast<double>(shape.size())) : 0.0;
      backward.buf()[k][0] = b.real();
      backward.buf()[k][1] = b.imag();
    }
    backward.run();
    for (size_t i = 0; i < average.size(); ++i) average[i] = backward.buf()[i][0] / static_cast<double>(N) * fade[i];
    remove_dc(average, fade);
    const double toned = std::sqrt(energy(average));
    if (!(toned > 0.0)) return;
    for (double& v : average) v /= toned;
  }
  auto drawn = [&](double share) {
    std::vector<std::vector<double>> out = *bank;
    for (size_t k = 0; k < out.size(); ++k) {
      if (!(level[k] > 0.0)) continue;
      std::vector<double>& g = out[k];
      for (size_t i = 0; i < g.size(); ++i) g[i] = shape[k][i] + share * (average[i] - shape[k][i]);
      remove_dc(g, fade);  // the sum stays nought, as the cut left it
      const double e = std::sqrt(energy(g));
      if (!(e > 0.0)) {
        g = (*bank)[k];
        continue;
      }
      for (double& v : g) v *= level[k] / e;
    }
    return out;
  };
  double lo = 0.0, hi = 1.0;
  for (int round = 0; round < 30; ++round) {
    const double mid = 0.5 * (lo + hi);
    (played_likeness(drawn(mid)) < recorded ? lo : hi) = mid;
  }
  *bank = drawn(hi);
}

// The all-pole shape of a band's sound as the synthesiser sums it: the three
// layers' grains together (each firing plays one of each), as the
// coefficients a[1..] of A(z) = 1 + sum a[k] z^-k, whose 1 / |A|^2 follows
// the band's power spectrum (Levinson on the summed autocorrelation, with a
// white floor SHAPE_FLOOR under it and the poles drawn in by SHAPE_REACH, so
// the shape stays smooth and its gain bounded). The floor lies 50 dB under
// the band's power: with the whole grain rounded at once (quantise), the top
// of a propeller aircraft recorded up to 4 kHz then takes 3-5 dB less error
// than under a floor 10 dB higher, and the error under the band's loud
// middle rises by 3-4 dB.
constexpr int SHAPE_ORDER = 12;
constexpr double SHAPE_FLOOR = 1e-5;
constexpr double SHAPE_REACH = 0.98;

std::vector<double> band_shape(const std::vector<std::vector<double>>* const layers[3]) {
  std::vector<double> r(static_cast<size_t>(SHAPE_ORDER) + 1, 0.0);
  for (int layer = 0; layer < 3; ++layer) {
    for (const std::vector<double>& g : *layers[layer]) {
      for (size_t k = 0; k < r.size(); ++k) {
        for (size_t i = k; i < g.size(); ++i) r[k] += g[i] * g[i - k];
      }
    }
  }
  std::vector<double> a(r.size(), 0.0);
  a[0] = 1.0;
  if (!(r[0] > 0.0)) return {1.0};
  r[0] *= 1.0 + SHAPE_FLOOR;
  double err = r[0];
  for (size_t m = 1; m < r.size(); ++m) {
    double acc = r[m];
    for (size_t k = 1; k < m; ++k) acc += a[k] * r[m - k];
    const double kappa = -acc / err;
    const std::vector<double> prev = a;
    for (size_t k = 1; k < m; ++k) a[k] = prev[k] + kappa * prev[m - k];
    a[m] = kappa;
    err *= 1.0 - kappa * kappa;
  }
  double reach = 1.0;
  for (size_t k = 1; k < a.size(); ++k) {
    reach *= SHAPE_REACH;
    a[k] *= reach;
  }
  return a;
}

// The rounding of one band's grains (all of one length). A grain's values
// must sum to exactly zero (no DC at all), so they are rounded as their
// running sum s (q[i] = s[i] - s[i-1]), which then starts and ends at zero.
// The running sum's rounding error d is weighed through the band's whitening
// filter A(z) (band_shape) over the whole grain and the filter's tail after
// it: the cost ||A d||^2 is least when d follows the band's spectrum, so the
// values' own error (1 - z^-1) d follows it too, less its DC. It then lies
// under the band's loud parts instead of spread evenly, where it would fill
// the quiet treble of an engine that has little (white, it stood 5-10 dB
// above the knock's and the rasp's own sound at 4 kHz on such a recording),
// and it is not lifted at the lowest frequencies (weighed as the values
// themselves, the error filled the gaps between the firing harmonics there
// and harmonic-to-gap fell by up to 4 dB on real engines).
// `factor` is the Cholesky factor R (upper, banded: R^T R is the filter's
// autocorrelation matrix, the tail included) of that cost, the same for every
// grain of the band.
struct GrainRounding {
  std::vector<double> weight;  // A(z)
  size_t length = 0;           // the grain's samples; the running sum has length - 1 free values
  std::vector<double> factor;  // row i holds R[i][i .. i + order]
};

GrainRounding grain_rounding(const std::vector<double>& shape, size_t length) {
  GrainRounding r;
  r.weight = shape;
  r.length = length;
  const size_t w = shape.size() - 1, m = length > 0 ? length - 1 : 0;
  std::vector<double> lag(w + 1, 0.0);
  for (size_t d = 0; d <= w; ++d) {
    for (size_t k = 0; k + d <= w; ++k) lag[d] += shape[k] * shape[k + d];
  }
  r.factor.assign(m * (w + 1), 0.0);
  const auto at = [&](size_t i, size_t j) -> double& { return r.factor[i * (w + 1) + (j - i)]; };
  for (size_t i = 0; i < m; ++i) {
    for (size_t j = i; j < m && j <= i + w; ++j) {
      double s = lag[j - i];
      for (size_t k = j > w ? j - w : 0; k < i; ++k) s -= at(k, i) * at(k, j);
      at(i, j) = j == i ? std::sqrt(s) : s / at(i, i);
    }
  }
  return r;
}

// Rounds a grain to 8 bits (`rounding`, grain_rounding). The grain's DC is
// taken out first, spread over it in proportion to its fade (`fade`), so its
// running sum ends at zero. Then each value of the running sum is rounded
// from the grain's end backwards, once the later ones are known, with their
// errors fed back through R (Babai's nearest plane): every row of the cost,
// the filter's tail after the grain's end included, stays within half a step
// of the whitened error, so the error fades with the grain at both ends
// instead of being cut off there. Each choice keeps the value it fixes
// within the 8 bits.
std::vector<int8_t> quantise(const std::vector<double>& g, double gain, const GrainRounding& rounding,
                             const std::vector<double>& fade) {
  const size_t n = g.size();
  if (n < 2) return std::vector<int8_t>(n, 0);
  if (rounding.length != n) return quantise(g, gain, grain_rounding(rounding.weight, n), fade);
  const size_t m = n - 1, w = rounding.weight.size() - 1;
  const auto at = [&](size_t i, size_t j) { return rounding.factor[i * (w + 1) + (j - i)]; };
  std::vector<double> v(n);
  double dc = 0.0, spread = 0.0;
  for (size_t i = 0; i < n; ++i) {
    v[i] = std::clamp(g[i] * gain * 127.0, -128.0, 127.0);
    dc += v[i];
    spread += fade[i];
  }
  std::vector<double> target(m);  // the running sum wanted
  double run = 0.0;
  for (size_t i = 0; i < m; ++i) {
    run += v[i] - (spread > 0.0 ? dc * fade[i] / spread : dc / static_cast<double>(n));
    target[i] = run;
  }
  std::vector<long> sum(n, 0);  // sum[m] = 0: the running sum ends where it began
  std::vector<double> miss(n, 0.0);  // sum - target
  for (size_t i = m; i-- > 0;) {
    double s = 0.0;
    for (size_t j = i + 1; j < m && j <= i + w; ++j) s += at(i, j) * miss[j];
    const double want = target[i] - s / at(i, i);
    // sum[i] fixes q[i + 1] = sum[i + 1] - sum[i], and the first one q[0]
    // itself. A faded grain starts near zero, so the first range is never
    // empty; were it, the first value would keep its own range.
    long lo = sum[i + 1] - 127, hi = sum[i + 1] + 128;
    if (i == 0) {
      lo = std::max(lo, -128L);
      hi = std::max(lo, std::min(hi, 127L));
    }
    sum[i] = std::clamp(std::lround(want), lo, hi);
    miss[i] = static_cast<double>(sum[i]) - target[i];
  }
  std::vector<int8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    const long q = i == 0 ? sum[0] : sum[i] - sum[i - 1];
    out[i] = static_cast<int8_t>(std::clamp(q, -128L, 127L));
  }
  return out;
}

// The raw synthesiser mix behind a 16-bit value of the renderer: the
// inverse of its two saturations.
double raw_for_dbfs(double dbfs) { return engine_mix_for_sample(engine_sample_for_level(std::pow(10.0, dbfs / 20.0))); }

double raw_of_output(double s) { return engine_mix_for_sample(s); }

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
    p.idle = std::max(p.idle, std::fabs(raw_of_output(s)));
    p.idle16 = std::max(p.idle16, std::abs(static_cast<int>(engine_sample_s16(s))));
  }
  for (int rpm = 480; rpm <= 2200; rpm += 20) {
    engine_set_rpm(&e, static_cast<float>(rpm));
    for (int n = 0; n < 18000; ++n) {
      const float s = engine_generate_sample(&e, ENGINE_SOUND_DT);
      if (n < 6000) continue;
      const double raw = std::fabs(raw_of_output(s));  // a peak either way
      if (raw > p.loudest) {
        p.loudest = raw;
        p.loudest_rpm = rpm;
      }
      p.loudest16 = std::max(p.loudest16, std::abs(static_cast<int>(engine_sample_s16(s))));
    }
  }
  return p;
}


// The level-normalised third-octave levels (TONE_FIRST..TONE_LAST) of the
// n samples at x, in dB about their mean: Hann-windowed, mean removed, one
// transform of n points.
ToneCorrection tone_levels(const float* x, size_t n, RealFft& fft) {
  double mean = 0.0;
  for (size_t i = 0; i < n; ++i) mean += x[i] / static_cast<double>(n);
  for (size_t i = 0; i < n; ++i) fft.in()[i] = (x[i] - mean) * hann(i, n);
  fft.run();
  ToneCorrection levels{};
  double average = 0.0;
  for (int k = TONE_FIRST; k <= TONE_LAST; ++k) {
    const double centre = std::pow(10.0, k / 10.0);
    const double hz = PROFILE_RATE / static_cast<double>(n);
    const size_t a = static_cast<size_t>(centre * std::pow(2.0, -1.0 / 6.0) / hz);
    const size_t b = std::min(n / 2 + 1, static_cast<size_t>(centre * std::pow(2.0, 1.0 / 6.0) / hz));
    double e = 1e-30;
    for (size_t i = a; i < b; ++i) e += fft.norm(i);
    levels[static_cast<size_t>(k - TONE_FIRST)] = 10.0 * std::log10(e);
    average += levels[static_cast<size_t>(k - TONE_FIRST)] / TONE_BANDS;
  }
  for (double& l : levels) l -= average;
  return levels;
}

// The stretches of the recordings a band's tone is measured on: 1 s
// windows every 0.5 s that sound (RMS above -60 dBFS), at a speed the band
// is the synthesiser's own band for, at most TONE_WINDOWS of them spread
// evenly over the rest.
constexpr size_t TONE_WINDOW = 12000;
constexpr size_t TONE_WINDOWS = 12;
constexpr double TONE_REACH_DB = 12.0;

struct ToneWindow {
  const float* x;
  double rpm;
};

// Every window that sounds at a speed the synthesiser plays, in the order of
// the recordings and of time: the windows of all three bands, each speed
// worked out once.
std::vector<ToneWindow> sounding_windows(const std::vector<ImportRecording>& recordings) {
  std::vector<ToneWindow> all;
  for (const ImportRecording& rec : recordings) {
    for (size_t a = 0; a + TONE_WINDOW <= rec.x.size(); a += TONE_WINDOW / 2) {
      const double rpm =
          profile_rpm_from_rate(profile_track_mean_rate(rec.track, static_cast<double>(a) / PROFILE_RATE, 1.0), 4);
      if (!std::isfinite(rpm) || rpm < ENGINE_RPM_MIN || rpm > ENGINE_RPM_MAX) continue;
      double e = 0.0;
      for (size_t i = a; i < a + TONE_WINDOW; ++i) e += static_cast<double>(rec.x[i]) * rec.x[i];
      if (!(std::sqrt(e / TONE_WINDOW) > 1e-3)) continue;
      all.push_back({rec.x.data() + a, rpm});
    }
  }
  return all;
}

std::vector<ToneWindow> tone_windows(const std::vector<ToneWindow>& sounding, int band) {
  std::vector<ToneWindow> all;
  for (const ToneWindow& w : sounding) {
    if (home_band(w.rpm) == band) all.push_back(w);
  }
  if (all.size() <= TONE_WINDOWS) return all;
  std::vector<ToneWindow> spread;
  for (size_t i = 0; i < TONE_WINDOWS; ++i) spread.push_back(all[(2 * i + 1) * all.size() / (2 * TONE_WINDOWS)]);
  return spread;
}

// How far the banks' sound lies from the recordings' in each third octave
// (recording less synthesiser, dB, the mean over the windows): the
// synthesiser run on `profile` steady at each window's speed, 1 s measured
// after 0.25 s at it, from one start.
ToneCorrection tone_error(const ImportProfile& profile, const std::vector<ToneWindow>& windows) {
  ToneCorrection error{};
  if (windows.empty()) return error;
  ImportBanks banks;
  import_make_banks(profile, &banks);
  EngineSound e;
  engine_init(&e);
  engine_set_banks(&e, banks.table);
  engine_set_rpm(&e, static_cast<float>(windows[0].rpm));
  engine_set_running(&e, 1);
  for (int n = 0; n < 42000; ++n) engine_generate_sample(&e, ENGINE_SOUND_DT);  // past the start-up
  RealFft fft(TONE_WINDOW);
  std::vector<float> render(TONE_WINDOW);
  for (const ToneWindow& w : windows) {
    engine_set_rpm(&e, static_cast<float>(w.rpm));
    for (int n = 0; n < 3000; ++n) engine_generate_sample(&e, ENGINE_SOUND_DT);
    for (float& v : render) v = engine_generate_sample(&e, ENGINE_SOUND_DT);
    const ToneCorrection source = tone_levels(w.x, TONE_WINDOW, fft);
    const ToneCorrection played = tone_levels(render.data(), TONE_WINDOW, fft);
    for (size_t k = 0; k < error.size(); ++k) error[k] += (source[k] - played[k]) / static_cast<double>(windows.size());
  }
  return error;
}

// Each grain keeps its own level, the engine's firing-to-firing variation,
// but none lies more than 6 dB from its bank's median: a near-silent firing
// (a fade, a gap) would round to nothing in 8 bits.
void clamp_levels(std::vector<std::vector<double>>* bank) {
  std::vector<double> level;
  for (const std::vector<double>& g : *bank) level.push_back(std::sqrt(energy(g)));
  std::vector<double> sorted = level;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (!(median > 0.0)) return;
  for (size_t k = 0; k < bank->size(); ++k) {
    if (!(level[k] > 0.0)) continue;
    const double off = 20.0 * std::log10(level[k] / median);
    const double want = std::clamp(off, -LEVEL_REACH_DB, LEVEL_REACH_DB);
    const double g = std::pow(10.0, (want - off) / 20.0);
    for (double& v : (*bank)[k]) v *= g;
  }
}

}  // namespace

int import_build_profile(const std::vector<ImportRecording>& recordings, ImportProfile* out, std::string* error) {
  *out = ImportProfile{};
  for (const ImportRecording& rec : recordings) out->recordings.push_back(rec.input.arg);
  std::vector<std::vector<double>> chosen[3][3];
  std::vector<Origin> origins[3][3];
  std::vector<bool> own_at[3][3];
  double body_likeness[3];
  for (int band = 0; band < 3; ++band) {
    const BandCandidates c = candidates_of_band(recordings, band);
    body_likeness[band] = recorded_likeness(c, 1);
    for (int layer = 0; layer < 3; ++layer) {
      if (!choose_bank(c, layer, band, &chosen[layer][band], &origins[layer][band], &own_at[layer][band],
                       &out->source[layer][band], error)) {
        return 0;
      }
    }
  }
  for (int band = 0; band < 3; ++band) {
    for (int layer = 0; layer < 3; ++layer) {
      clamp_levels(&chosen[layer][band]);
      place_against_index_cycles(&chosen[layer][band], &origins[layer][band], own_at[layer][band]);
    }
  }
  // The same energy per firing in every band.
  double band_gain[3];
  double largest = 0.0;
  auto level_bands = [&] {
    double per_firing[3] = {0.0, 0.0, 0.0};
    for (int band = 0; band < 3; ++band) {
      for (int layer = 0; layer < 3; ++layer) {
        for (const std::vector<double>& g : chosen[layer][band]) per_firing[band] += energy(g) / GRAINS_PER_BANK;
      }
    }
    largest = 0.0;
    for (int band = 0; band < 3; ++band) {
      // Equal energy per firing would let the loudness grow with the firing
      // rate (the number of firings a second, and the overlap of the longer
      // grains); half of that growth is taken back, band by band, by the
      // firing rate at the band's middle (750, 1200 and 1800 rpm), so the
      // bands still meet within 1 dB at a crossfade.
      static constexpr double middle_rpm[3] = {750.0, 1200.0, 1800.0};
      const double tilt = std::pow(middle_rpm[0] / middle_rpm[band], 0.25);
      band_gain[band] = per_firing[band] > 0.0 ? tilt * std::sqrt(per_firing[0] / per_firing[band]) : 1.0;
      for (int layer = 0; layer < 3; ++layer) {
        for (const std::vector<double>& g : chosen[layer][band]) {
          for (double v : g) largest = std::max(largest, std::fabs(v) * band_gain[band]);
        }
      }
    }
    return largest > 0.0;
  };
  // Each band's rounding (its shape and that shape's factor) follows the
  // grains, not the gain: made once for each set of grains and kept through
  // the rounds that find the gain.
  using BandRoundings = std::array<GrainRounding, 3>;
  auto band_roundings = [&] {
    BandRoundings roundings;
    for (int band = 0; band < 3; ++band) {
      const std::vector<std::vector<double>>* const layers[3] = {&chosen[0][band], &chosen[1][band], &chosen[2][band]};
      roundings[static_cast<size_t>(band)] =
          grain_rounding(band_shape(layers), static_cast<size_t>(import_grain_length(band)));
    }
    return roundings;
  };
  auto round_all = [&](double gain, const BandRoundings& roundings) {
    for (int band = 0; band < 3; ++band) {
      const std::vector<double> fade = fade_window(import_grain_length(band));
      for (int layer = 0; layer < 3; ++layer) {
        for (int k = 0; k < GRAINS_PER_BANK; ++k) {
          out->grains[layer][band][k] = quantise(chosen[layer][band][static_cast<size_t>(k)], gain * band_gain[band],
                                                 roundings[static_cast<size_t>(band)], fade);
        }
      }
    }
  };
  // The tone corrected, band by band. The synthesiser sums grains of
  // different firings, so a notch of one moment is filled by another; the
  // knock's transient gain spreads its band upwards; an engine's quiet top
  // gets more than it had. The banks played at the speeds of the band's
  // stretches of the recordings, third octave by third octave against those
  // stretches, give what they have too much of, and the knock's and the
  // rasp's grains of the band are cut again from their recording through
  // one smooth zero-phase filter that takes it away (so the fades and the
  // alignment stay). The filter only cuts: lifting what the grains hold
  // faintly lifted the noise between the firing harmonics as well, and the
  // analysis program then read a V8's renders at its firing rate less often
  // (47 of 64 stretches against 63). BODY is left as it is: it carries the
  // firing harmonics, and reshaping it lowered harmonic-to-gap by 1-1.7 dB
  // on real engines. A band with no stretch of its own takes its nearest
  // neighbour's correction (its grains are mostly lent from there).
  if (level_bands()) {
    round_all(0.5 / largest, band_roundings());
    ToneCorrection found[3] = {};
    int measured[3] = {-1, -1, -1};
    const std::vector<ToneWindow> sounding = sounding_windows(recordings);
    for (int band = 0; band < 3; ++band) {
      const std::vector<ToneWindow> windows = tone_windows(sounding, band);
      if (windows.empty()) continue;
      found[band] = tone_error(*out, windows);
      measured[band] = band;
    }
    for (int band = 0; band < 3; ++band) {
      for (int d = 1; measured[band] < 0 && d < 3; ++d) {
        for (int n : {band - d, band + d}) {
          if (measured[band] < 0 && n >= 0 && n < 3 && measured[n] == n) measured[band] = n;
        }
      }
    }
    for (int band = 0; band < 3 && measured[band] >= 0; ++band) {
      ToneCorrection correction = found[measured[band]];
      for (double& c : correction) c = std::clamp(c, -TONE_REACH_DB, 0.0);
      ToneFilter filter(correction);
      for (int layer : {0, 2}) {
        std::vector<std::vector<double>>& bank = chosen[layer][band];
        for (size_t p = 0; p < bank.size(); ++p) {
          const Origin& o = origins[layer][band][p];
          bank[p] = cut_layer(o.a, layer, band, &filter);
          if (o.wb != 0.0) {
            const std::vector<double> other = cut_layer(o.b, layer, band, &filter);
            for (size_t i = 0; i < other.size(); ++i) bank[p][i] = o.wa * bank[p][i] + o.wb * other[i];
          }
        }
        clamp_levels(&bank);
      }
    }
  }
  // BODY's grains made as alike, played one after another, as the
  // recording's firings are to the next (draw_towards_average). BODY carries
  // the firing harmonics; the rasp's grains are noise that differs from
  // firing to firing in the recording as well, and drawn alike too they made
  // the analysis program read a V8's renders at twice their rate. This
  // comes after the tone correction, which measures the banks as cut:
  // measured on the drawn BODY, its cut of the knock and the rasp deepened
  // their firing-rate modulation above 300 Hz on a propeller aircraft.
  for (int band = 0; band < 3; ++band) draw_towards_average(&chosen[1][band], body_likeness[band], band);
  if (!level_bands()) {
    import_set_error(error, "the recordings' firings hold no sound");
    return 0;
  }
  // One gain for all, from rendered peaks. The raw mix grows in proportion
  // with the gain (up to the 8-bit rounding), so a few rounds settle it.
  const double ceiling = 1.0 / largest;  // the largest sample at 127
  double gain = 0.5 * ceiling;
  const double idle_target = raw_for_dbfs(-3.0);
  const double loud_limit = raw_for_dbfs(-1.0);
  Peaks peaks{};
  const BandRoundings roundings = band_roundings();
  for (int round = 0; round < 4; ++round) {
    round_all(gain, roundings);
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

int import_grain_length(int band) {
  static constexpr double slowest[ENGINE_BANDS] = {ENGINE_RPM_MIN, ENGINE_BAND_MED_RPM, ENGINE_BAND_HIGH_RPM};
  const double period = PROFILE_RATE / profile_rate_from_rpm(slowest[band], 4);
  return static_cast<int>(std::ceil(period)) + IMPORT_GRAIN_FADE;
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
