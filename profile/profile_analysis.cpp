// SPDX-License-Identifier: MIT
// The analysis: FFTs, zero-phase filters, envelopes, the firing-rate track,
// pulses and the per-window measures. Definitions are in profile_analysis.h.
#include "profile_analysis.h"

#include "profile_fft.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <numbers>
#include <string>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double PI = std::numbers::pi;
constexpr double SPECTRUM_BIN_HZ = 0.25;
constexpr double ENVELOPE_RATE = 2000.0;
constexpr int ENVELOPE_DECIMATION = 6;  // 12000 / 2000
constexpr double ENVELOPE_BIN_HZ = 0.125;
// How clearly the double of a rate must show its lines for the track to take the double.
constexpr double OCTAVE_SHARE = 0.5;
// ... and how high the multiple must score on the comb itself (1 the frame's best, 0 its mean).
constexpr double CONTENDER = 0.5;
// The weight of the envelope's comb in a candidate's score.
constexpr double ENVELOPE_SHARE = 0.4;
// How strong a steady line must be, against each frame's strongest bin, to be taken out of the comb.
constexpr double STEADY_LINE = 0.5;

// Smallest n >= want of the form 2^a 3^b 5^c, which FFTW does fast.
size_t fft_size(size_t want) {
  // Searching below 2 * want + 2 is enough, because a power of two always lies between want and
  // twice want, so best is always set. For example, 7 gives 8, 11 gives 12 and 13 gives 15.
  size_t best = std::numeric_limits<size_t>::max();
  for (size_t p2 = 1; p2 < 2 * want + 2; p2 *= 2) {
    for (size_t p3 = p2; p3 < 2 * want + 2; p3 *= 3) {
      for (size_t p5 = p3; p5 < 2 * want + 2; p5 *= 5) {
        if (p5 >= want && p5 < best) best = p5;
      }
    }
  }
  return best;
}

// Coefficients of one second-order section, already divided by a0, so run_sections needs no
// division.
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The two sections of a 4th-order Butterworth filter (bilinear transform with
// pre-warping): Q = 1 / (2 cos(pi/8)) and 1 / (2 cos(3 pi/8)).
void butterworth4(double cutoff_hz, double rate, bool highpass, Biquad out[2]) {
  const double q[2] = {1.0 / (2.0 * std::cos(PI / 8.0)), 1.0 / (2.0 * std::cos(3.0 * PI / 8.0))};
  const double w = 2.0 * PI * cutoff_hz / rate;
  const double c = std::cos(w);
  for (int s = 0; s < 2; ++s) {
    const double alpha = std::sin(w) / (2.0 * q[s]);
    const double a0 = 1.0 + alpha;
    Biquad b{};
    // Both kinds share the denominator and differ only in the numerator, scaled for a gain of 1 at
    // 0 Hz (low-pass) or at half the sample rate (high-pass).
    if (highpass) {
      b.b0 = (1.0 + c) / 2.0 / a0;
      b.b1 = -(1.0 + c) / a0;
    } else {
      b.b0 = (1.0 - c) / 2.0 / a0;
      b.b1 = (1.0 - c) / a0;
    }
    b.b2 = b.b0;
    b.a1 = -2.0 * c / a0;
    b.a2 = (1.0 - alpha) / a0;
    out[s] = b;
  }
}

// The two sections one after the other, in one pass: the second takes each
// of the first's outputs as it comes, so the two recursions, each waiting on
// its own last outputs, run side by side.
void run_sections(std::vector<double>& x, const Biquad s[2]) {
  double x1[2] = {0, 0}, x2[2] = {0, 0}, y1[2] = {0, 0}, y2[2] = {0, 0};
  for (double& v : x) {
    for (int k = 0; k < 2; ++k) {
      const double y = s[k].b0 * v + s[k].b1 * x1[k] + s[k].b2 * x2[k] - s[k].a1 * y1[k] - s[k].a2 * y2[k];
      x2[k] = x1[k];
      x1[k] = v;
      y2[k] = y1[k];
      y1[k] = y;
      v = y;
    }
  }
}

// Forwards and backwards, on the signal extended at both ends by its odd
// reflection (about three periods of the cutoff), so the ends do not ring.
std::vector<double> filter_zero_phase(const std::vector<double>& x, double cutoff_hz, double rate, bool highpass) {
  if (x.empty()) return {};
  // No frequency in the signal lies above half the rate, so a low-pass there changes nothing and a
  // high-pass leaves nothing. It also keeps the bilinear design within its valid range.
  if (cutoff_hz >= rate / 2.0) return highpass ? std::vector<double>(x.size(), 0.0) : x;
  Biquad s[2];
  butterworth4(cutoff_hz, rate, highpass, s);
  const size_t n = x.size();
  // The reflection reads up to x[pad], hence the limit of n - 1 for short signals. A 300 Hz cutoff
  // at 12000 Hz pads 3 * 12000 / 300 = 120 samples at each end.
  const size_t pad = std::min(n - 1, static_cast<size_t>(std::ceil(3.0 * rate / cutoff_hz)));
  std::vector<double> y;
  y.reserve(n + 2 * pad);
  for (size_t i = pad; i >= 1; --i) y.push_back(2.0 * x[0] - x[i]);
  y.insert(y.end(), x.begin(), x.end());
  for (size_t i = 1; i <= pad; ++i) y.push_back(2.0 * x[n - 1] - x[n - 1 - i]);
  // The backward pass cancels the phase shift of the forward one, so envelope minima and peaks
  // stay at their true times. The magnitude response is applied twice, which makes the gain at the
  // cutoff -6 dB rather than -3 dB.
  run_sections(y, s);
  std::reverse(y.begin(), y.end());
  run_sections(y, s);
  std::reverse(y.begin(), y.end());
  return std::vector<double>(y.begin() + static_cast<std::ptrdiff_t>(pad),
                             y.begin() + static_cast<std::ptrdiff_t>(pad + n));
}

std::vector<double> remove_mean(std::vector<double> x) {
  if (x.empty()) return x;
  double m = 0.0;
  for (double v : x) m += v;
  m /= static_cast<double>(x.size());
  for (double& v : x) v -= m;
  return x;
}

// Copies len samples from start on; positions past the end of x stay zero, so the result has the
// asked length whatever the range.
std::vector<double> to_double(const std::vector<float>& x, size_t start, size_t len) {
  std::vector<double> w(len, 0.0);
  for (size_t i = 0; i < len; ++i) {
    if (start + i < x.size()) w[i] = x[start + i];
  }
  return w;
}

// Sums the bins whose frequency lies within the band, both ends included: 30 to 50 Hz takes bins
// 120 to 200. A band reaching past the spectrum is cut at its last bin.
double sum_range(const std::vector<double>& power, double lo_hz, double hi_hz) {
  const double last = static_cast<double>(power.size() - 1);
  const size_t a = static_cast<size_t>(std::clamp(std::ceil(lo_hz / SPECTRUM_BIN_HZ), 0.0, last + 1.0));
  const size_t b = static_cast<size_t>(std::clamp(std::floor(hi_hz / SPECTRUM_BIN_HZ), -1.0, last));
  double s = 0.0;
  for (size_t i = a; i <= b && i < power.size(); ++i) s += power[i];
  return s;
}

}  // namespace

// FFTW's planner works on global state and is not thread-safe, so making plans must be serialised
// across the process. The function-local static is initialised once, even when several threads
// make the first call.
std::mutex& profile_fft_planner_lock() {
  static std::mutex m;
  return m;
}

namespace {

// How many plans, and Hann windows, are kept that nothing uses, and how
// many points the idle plans may span in all: a plan holds tables of about
// its size, and the studio lives on after an import of ten minutes (a plan
// pair of 7.2 M points, kept, held 66 MB).
constexpr size_t IDLE_KEPT = 12;
constexpr size_t IDLE_POINTS = size_t{1} << 21;

struct KeptPlan {
  int kind;
  size_t n;
  fftw_plan plan;
  int users;
  unsigned long last_use;
};

// Never freed, so that the plans it holds stay reachable to the end (a leak
// checker counts what a destroyed list pointed to as lost).
std::vector<KeptPlan>& kept_plans() {
  static auto* kept = new std::vector<KeptPlan>();
  return *kept;
}

}  // namespace

fftw_plan profile_fft_plan(int kind, size_t n, double* real_in, fftw_complex* in, fftw_complex* out) {
  std::lock_guard<std::mutex> lock(profile_fft_planner_lock());
  static unsigned long uses = 0;
  std::vector<KeptPlan>& kept = kept_plans();
  for (KeptPlan& k : kept) {
    if (k.kind == kind && k.n == n) {
      ++k.users;
      k.last_use = ++uses;
      return k.plan;
    }
  }
  const int size = static_cast<int>(n);
  const fftw_plan plan = kind == PROFILE_FFT_REAL ? fftw_plan_dft_r2c_1d(size, real_in, out, FFTW_ESTIMATE)
                                                  : fftw_plan_dft_1d(size, in, out, kind, FFTW_ESTIMATE);
  kept.push_back(KeptPlan{kind, n, plan, 1, ++uses});
  return plan;
}

void profile_fft_plan_done(fftw_plan plan) {
  std::lock_guard<std::mutex> lock(profile_fft_planner_lock());
  std::vector<KeptPlan>& kept = kept_plans();
  size_t idle = 0, idle_points = 0;
  for (KeptPlan& k : kept) {
    if (k.plan == plan) --k.users;
    if (k.users == 0) {
      ++idle;
      idle_points += k.n;
    }
  }
  // The least recently used idle plans go.
  while (idle > IDLE_KEPT || idle_points > IDLE_POINTS) {
    auto oldest = kept.end();
    for (auto k = kept.begin(); k != kept.end(); ++k) {
      if (k->users == 0 && (oldest == kept.end() || k->last_use < oldest->last_use)) oldest = k;
    }
    fftw_destroy_plan(oldest->plan);
    idle_points -= oldest->n;
    kept.erase(oldest);
    --idle;
  }
}

std::shared_ptr<const std::vector<double>> profile_hann_window(size_t n) {
  static std::mutex m;
  static auto* kept = new std::vector<std::shared_ptr<const std::vector<double>>>();
  std::lock_guard<std::mutex> lock(m);
  for (size_t k = 0; k < kept->size(); ++k) {
    if ((*kept)[k]->size() == n) {
      // The most recently used at the back.
      std::shared_ptr<const std::vector<double>> w = (*kept)[k];
      kept->erase(kept->begin() + static_cast<std::ptrdiff_t>(k));
      kept->push_back(w);
      return w;
    }
  }
  auto w = std::make_shared<std::vector<double>>(n);
  for (size_t i = 0; i < n; ++i) (*w)[i] = hann(i, n);
  if (kept->size() >= IDLE_KEPT) kept->erase(kept->begin());
  kept->push_back(w);
  return w;
}

// ---------------------------------------------------------------------------
// Filters and envelopes

std::vector<double> profile_lowpass(const std::vector<double>& x, double cutoff_hz, double rate) {
  return filter_zero_phase(x, cutoff_hz, rate, false);
}

std::vector<double> profile_highpass(const std::vector<double>& x, double cutoff_hz, double rate) {
  return filter_zero_phase(x, cutoff_hz, rate, true);
}

namespace {

// x zero-padded to m points, its spectrum weighted bin by bin by gain(k),
// transformed back into `backward` (unscaled: m times the signal).
template <typename Gain>
void weigh_spectrum(const std::vector<double>& x, size_t m, Gain gain, ComplexFft& backward) {
  ComplexFft forward(m, FFTW_FORWARD);
  for (size_t i = 0; i < m; ++i) {
    forward.buf()[i][0] = i < x.size() ? x[i] : 0.0;
    forward.buf()[i][1] = 0.0;
  }
  forward.run();
  for (size_t k = 0; k < m; ++k) {
    const double g = gain(k);
    backward.buf()[k][0] = forward.buf()[k][0] * g;
    backward.buf()[k][1] = forward.buf()[k][1] * g;
  }
  backward.run();
}

}  // namespace

std::vector<double> profile_bandstop(const std::vector<double>& x, double lo_hz, double hi_hz) {
  const size_t n = x.size();
  if (n == 0 || !(hi_hz > lo_hz)) return x;
  constexpr double EDGE_HZ = 1.0;
  // A second of zeros after the signal, so that what the filter spreads
  // (about a second, for edges 1 Hz wide) does not wrap round to its start.
  const size_t m = fft_size(n + PROFILE_RATE);
  ComplexFft backward(m, FFTW_BACKWARD);
  weigh_spectrum(x, m, [&](size_t k) {
    const double f = static_cast<double>(std::min(k, m - k)) * PROFILE_RATE / static_cast<double>(m);
    const double outside = f < lo_hz ? lo_hz - f : f > hi_hz ? f - hi_hz : 0.0;
    return outside >= EDGE_HZ ? 1.0 : 0.5 - 0.5 * std::cos(PI * outside / EDGE_HZ);
  }, backward);
  std::vector<double> y(n);
  for (size_t i = 0; i < n; ++i) y[i] = backward.buf()[i][0] / static_cast<double>(m);
  return y;
}

std::vector<double> profile_envelope(const std::vector<double>& x, double cutoff_hz) {
  const size_t n = x.size();
  if (n == 0) return {};
  // Analytic signal: keep DC and Nyquist, double the positive frequencies,
  // drop the negative ones.
  const size_t m = fft_size(n);
  ComplexFft backward(m, FFTW_BACKWARD);
  weigh_spectrum(x, m, [&](size_t k) {
    if (k == 0 || (m % 2 == 0 && k == m / 2)) return 1.0;
    return k < (m + 1) / 2 ? 2.0 : 0.0;
  }, backward);
  std::vector<double> env(n);
  for (size_t i = 0; i < n; ++i) env[i] = std::hypot(backward.buf()[i][0], backward.buf()[i][1]) / static_cast<double>(m);
  return profile_lowpass(env, cutoff_hz, PROFILE_RATE);
}

// ---------------------------------------------------------------------------
// Spectral measures

std::vector<double> profile_power_spectrum(const std::vector<double>& window) {
  const size_t bins = static_cast<size_t>(PROFILE_RATE / 2 / SPECTRUM_BIN_HZ) + 1;
  const size_t n = window.size();
  const size_t m = static_cast<size_t>(PROFILE_RATE / SPECTRUM_BIN_HZ);
  if (n == 0 || n > m) return std::vector<double>(bins, 0.0);
  RealFft fft(m);
  const std::shared_ptr<const std::vector<double>> taper = profile_hann_window(n);
  for (size_t i = 0; i < m; ++i) fft.in()[i] = i < n ? window[i] * (*taper)[i] : 0.0;
  fft.run();
  std::vector<double> p(bins);
  for (size_t k = 0; k < bins; ++k) p[k] = fft.norm(k);
  return p;
}

std::vector<double> profile_third_octave_levels(const std::vector<double>& window) {
  std::vector<double> w = window;
  double mean = 0.0;
  for (double v : w) mean += v / static_cast<double>(w.size());
  for (double& v : w) v -= mean;
  const std::vector<double> p = profile_power_spectrum(w);
  std::vector<double> levels;
  for (int k = 20; k <= 37; ++k) {
    const double centre = std::pow(10.0, k / 10.0);
    const size_t a = static_cast<size_t>(centre * std::pow(2.0, -1.0 / 6.0) / SPECTRUM_BIN_HZ);
    const size_t b = std::min(p.size(), static_cast<size_t>(centre * std::pow(2.0, 1.0 / 6.0) / SPECTRUM_BIN_HZ));
    double e = 1e-30;
    for (size_t i = a; i < b; ++i) e += p[i];
    levels.push_back(10.0 * std::log10(e));
  }
  double m = 0.0;
  for (double l : levels) m += l / static_cast<double>(levels.size());
  for (double& l : levels) l -= m;
  return levels;
}

// Mean frequency weighted by power: equal power at 100 and 300 Hz gives 200. Without any power
// there is no centroid and the result is NaN.
double profile_spectral_centroid(const std::vector<double>& power) {
  double num = 0.0, den = 0.0;
  for (size_t k = 0; k < power.size(); ++k) {
    num += static_cast<double>(k) * SPECTRUM_BIN_HZ * power[k];
    den += power[k];
  }
  return den > 0.0 ? num / den : NaN;
}

// Geometric mean over arithmetic mean of the power from 50 to 5500 Hz (bins 200 to 22000). An even
// spectrum gives 1; the more the power gathers in a few lines, the closer the result comes to 0.
double profile_spectral_flatness(const std::vector<double>& power) {
  const size_t a = static_cast<size_t>(std::ceil(50.0 / SPECTRUM_BIN_HZ));
  const size_t b = std::min(power.size() - 1, static_cast<size_t>(std::floor(5500.0 / SPECTRUM_BIN_HZ)));
  if (b <= a) return NaN;
  double sum = 0.0;
  for (size_t k = a; k <= b; ++k) sum += power[k];
  const double count = static_cast<double>(b - a + 1);
  const double mean = sum / count;
  if (!(mean > 0.0)) return NaN;
  // A floor far below anything audible keeps exact zeros from sending the
  // geometric mean to zero through log(0).
  const double floor = mean * 1e-30;
  double log_sum = 0.0;
  for (size_t k = a; k <= b; ++k) log_sum += std::log(std::max(power[k], floor));
  return std::exp(log_sum / count) / mean;
}

// Power within a quarter of the firing rate around the first harmonic, relative to the whole
// spectrum, in dB. At 40 Hz the band is 30 to 50 Hz; half of all the power there reads -3 dB.
double profile_h1_share_db(const std::vector<double>& power, double rate_hz) {
  double total = 0.0;
  for (double v : power) total += v;
  if (!(total > 0.0) || !(rate_hz > 0.0)) return NaN;
  return 10.0 * std::log10(sum_range(power, 0.75 * rate_hz, 1.25 * rate_hz) / total);
}

double profile_harmonic_gap_db(const std::vector<double>& power, double rate_hz) {
  if (!(rate_hz > 0.0)) return NaN;
  double harmonic = 0.0, gap = 0.0;
  // At 40 Hz and k = 1, in covers 30 to 50 Hz and wide 10 to 70 Hz, so their difference is the two
  // gaps beside the harmonic, 40 Hz in all. That is twice the width of in, hence the halving
  // below: evenly spread noise comes out near 0 dB. A gap between two of the harmonics is counted
  // for both.
  for (int k = 1; k <= 9; ++k) {
    const double in = sum_range(power, (k - 0.25) * rate_hz, (k + 0.25) * rate_hz);
    const double wide = sum_range(power, (k - 0.75) * rate_hz, (k + 0.75) * rate_hz);
    harmonic += in;
    gap += wide - in;
  }
  if (!(gap > 0.0) || !(harmonic > 0.0)) return NaN;
  return 10.0 * std::log10(harmonic / (gap / 2.0));
}

double profile_modulation_depth(const std::vector<double>& window, double rate_hz) {
  if (!(rate_hz > 0.0)) return NaN;
  // The cutoff keeps the first few harmonics of the firing rate. Its cap of 800 Hz stays below
  // 1000 Hz, half the rate of the thinned envelope, so that taking every sixth sample folds little
  // back into the band measured.
  const std::vector<double> env = profile_envelope(window, std::min(800.0, 6.0 * rate_hz));
  const size_t trim = static_cast<size_t>(0.020 * ENVELOPE_RATE);
  std::vector<double> e;
  for (size_t i = 0; i < env.size(); i += ENVELOPE_DECIMATION) e.push_back(env[i]);
  // The 40 points (20 ms) cut from each end carry the edge effects of the envelope. What remains
  // must be more than 16 points, so very short windows give NaN.
  if (e.size() <= 2 * trim + 16) return NaN;
  e = std::vector<double>(e.begin() + static_cast<std::ptrdiff_t>(trim), e.end() - static_cast<std::ptrdiff_t>(trim));
  double mean = 0.0;
  for (double v : e) mean += v;
  mean /= static_cast<double>(e.size());
  if (!(mean > 0.0)) return NaN;
  const size_t m = static_cast<size_t>(ENVELOPE_RATE / ENVELOPE_BIN_HZ);
  if (e.size() > m) return NaN;
  RealFft fft(m);
  double wsum = 0.0;
  for (size_t i = 0; i < m; ++i) {
    if (i < e.size()) {
      const double w = hann(i, e.size());
      wsum += w;
      fft.in()[i] = (e[i] - mean) * w;
    } else {
      fft.in()[i] = 0.0;
    }
  }
  fft.run();
  // The peak is sought within 7 % of the expected rate, to allow for a small error in the track:
  // 40 Hz searches 37.2 to 42.8 Hz, bins 298 to 342.
  const size_t a = static_cast<size_t>(std::ceil(0.93 * rate_hz / ENVELOPE_BIN_HZ));
  const size_t b = static_cast<size_t>(std::floor(1.07 * rate_hz / ENVELOPE_BIN_HZ));
  double peak = 0.0;
  for (size_t k = a; k <= b && k <= m / 2; ++k) peak = std::max(peak, std::sqrt(fft.norm(k)));
  // A cosine of amplitude A under the window peaks at A * wsum / 2, so 2 * peak / wsum recovers A,
  // and dividing by the mean makes it independent of loudness. An envelope swinging between 0.5
  // and 1.5 has depth 0.5.
  return 2.0 * peak / (wsum * mean);
}

// ---------------------------------------------------------------------------
// Pulses

std::vector<ProfilePulse> profile_find_pulses(const std::vector<double>& x, double rate_hz) {
  // A pulse is the stretch between two neighbouring envelope minima, so the partial pulses at both
  // ends of the window are left out. At 40 Hz a period is 300 samples and minima must be at least
  // 210 apart.
  std::vector<ProfilePulse> pulses;
  if (!(rate_hz > 0.0) || x.size() < 3) return pulses;
  const double period = PROFILE_RATE / rate_hz;
  const std::vector<double> env = profile_envelope(x, std::min(800.0, 8.0 * rate_hz));
  // Local minima, then the deepest first, each keeping its neighbourhood of
  // 0.7 periods free of shallower ones.
  std::vector<size_t> minima;
  for (size_t i = 1; i + 1 < env.size(); ++i) {
    // The strict test on one side only makes a flat bottom count once, at its last sample.
    if (env[i] <= env[i - 1] && env[i] < env[i + 1]) minima.push_back(i);
  }
  std::sort(minima.begin(), minima.end(), [&](size_t a, size_t b) { return env[a] < env[b]; });
  const double spacing = 0.7 * period;
  std::vector<size_t> kept;
  for (size_t c : minima) {
    bool clear = true;
    for (size_t k : kept) {
      if (std::fabs(static_cast<double>(c) - static_cast<double>(k)) < spacing) {
        clear = false;
        break;
      }
    }
    if (clear) kept.push_back(c);
  }
  // The minima were kept in order of depth; the pairing below needs them in order of time.
  std::sort(kept.begin(), kept.end());
  for (size_t i = 1; i < kept.size(); ++i) {
    const size_t a = kept[i - 1];
    const size_t b = kept[i];
    const double len = static_cast<double>(b - a);
    // Where a minimum was missed, two kept ones lie about two periods apart (600 samples at 40 Hz,
    // over the limit of 450). Such a stretch is dropped rather than measured as one pulse.
    if (len < 0.5 * period || len > 1.5 * period) continue;
    ProfilePulse p{a, b, a, 0.0};
    double e = 0.0;
    for (size_t j = a; j < b; ++j) {
      e += x[j] * x[j];
      if (env[j] > env[p.peak]) p.peak = j;
    }
    // Energy per sample, so that a slightly longer pulse does not count as a stronger one.
    p.energy = e / len;
    pulses.push_back(p);
  }
  return pulses;
}

// Standard deviation of the pulse energies over their mean: energies 1 and 3 have mean 2 and
// deviation 1, giving 0.5. The count is stored before the early returns, so it is valid even when
// the result is NaN for fewer than two pulses.
double profile_pulse_cov(const std::vector<double>& window, double rate_hz, int* pulses) {
  const std::vector<ProfilePulse> found = profile_find_pulses(window, rate_hz);
  if (pulses != nullptr) *pulses = static_cast<int>(found.size());
  if (found.size() < 2) return NaN;
  double mean = 0.0;
  for (const ProfilePulse& p : found) mean += p.energy;
  mean /= static_cast<double>(found.size());
  if (!(mean > 0.0)) return NaN;
  double var = 0.0;
  for (const ProfilePulse& p : found) var += (p.energy - mean) * (p.energy - mean);
  var /= static_cast<double>(found.size());
  return std::sqrt(var) / mean;
}

// ---------------------------------------------------------------------------
// Firing-rate track

double profile_rpm_from_rate(double rate_hz, int cylinders) { return rate_hz * 120.0 / cylinders; }
// In a four-stroke engine each cylinder fires once in two revolutions, so the rate is rpm / 60 *
// cylinders / 2. Four cylinders at 1200 rpm fire at 40 Hz.
double profile_rate_from_rpm(double rpm, int cylinders) { return rpm * cylinders / 120.0; }

namespace {

// The middle of 5 values and of 7, as sorting them would put it there: the
// comb asks for both at every candidate of every frame, and networks of
// min and max on values (no branch, nothing in memory) find them several
// times faster than a general selection. lesser and greater are std::min
// and std::max on values, which the compiler turns into single instructions.
double lesser(double a, double b) { return b < a ? b : a; }
double greater(double a, double b) { return a < b ? b : a; }

double middle_of_3(double a, double b, double c) { return greater(lesser(a, b), lesser(greater(a, b), c)); }

double middle_of_5(double v0, double v1, double v2, double v3, double v4) {
  // Of the first four, the lowest and the highest cannot be the middle.
  return middle_of_3(v4, greater(lesser(v0, v1), lesser(v2, v3)), lesser(greater(v0, v1), greater(v2, v3)));
}

// Puts the lesser of a and b in a, the greater in b.
void exchange(double& a, double& b) {
  const double lo = lesser(a, b);
  b = greater(a, b);
  a = lo;
}

double middle_of_7(double v0, double v1, double v2, double v3, double v4, double v5, double v6) {
  // A sorting network of 16 exchanges (the compiler keeps only those the
  // middle needs).
  exchange(v0, v6), exchange(v2, v3), exchange(v4, v5);
  exchange(v0, v2), exchange(v1, v4), exchange(v3, v6);
  exchange(v0, v1), exchange(v2, v5), exchange(v3, v4);
  exchange(v1, v2), exchange(v4, v6);
  exchange(v2, v3), exchange(v4, v5);
  exchange(v1, v2), exchange(v3, v4), exchange(v5, v6);
  return v3;
}

// The best path through the frames' scores (score[frame][candidate], the
// candidates on a logarithmic grid of `octave` steps to the octave, each
// log_step apart): the candidate chosen in each frame.
std::vector<size_t> best_path(const std::vector<std::vector<double>>& score, size_t octave, double log_step) {
  // Best path: the score minus a cost per hop of 10 |ln(f / f_prev)| (on the
  // grid, 10 log_step per step), at most 12 % change per hop (a real engine
  // changes a few per cent per 50 ms at most), or a jump by an octave at a
  // fixed cost that a few frames of clear lines outweigh (a track that
  // started on the wrong octave comes back to the lines).
  constexpr double JUMP_COST = 10.0;
  constexpr double MAX_STEP = 0.12;
  constexpr double OCTAVE_JUMP_COST = 4.0;
  const size_t reach = static_cast<size_t>(std::log(1.0 + MAX_STEP) / log_step);
  const double step_cost = JUMP_COST * log_step;
  const size_t points = score.size();
  const size_t candidates = score[0].size();
  std::vector<double> acc(score[0]);
  std::vector<std::vector<int>> from(points, std::vector<int>(candidates, -1));
  std::vector<double> next(candidates), best(candidates);
  std::vector<int> best_d(candidates);
  std::vector<size_t> window(candidates);
  for (size_t p = 1; p < points; ++p) {
    // The best predecessor within reach, max over d of acc[d] - step_cost |c - d|,
    // in one pass from each side: from below it is max(acc[d] + step_cost d)
    // - step_cost c over the last reach + 1 candidates, a sliding maximum
    // (a queue of indices whose values fall); from above the same mirrored.
    for (int side = 0; side < 2; ++side) {
      const double sign = side == 0 ? 1.0 : -1.0;
      size_t head = 0, tail = 0;
      for (size_t i = 0; i < candidates; ++i) {
        const size_t c = side == 0 ? i : candidates - 1 - i;
        const double v = acc[c] + sign * step_cost * static_cast<double>(c);
        while (tail > head && acc[window[tail - 1]] + sign * step_cost * static_cast<double>(window[tail - 1]) <= v) --tail;
        window[tail++] = c;
        while ((side == 0 ? c - window[head] : window[head] - c) > reach) ++head;
        const size_t d = window[head];
        const double reached = acc[d] - step_cost * static_cast<double>(d > c ? d - c : c - d);
        if (side == 0 || reached > best[c]) {
          best[c] = reached;
          best_d[c] = static_cast<int>(d);
        }
      }
    }
    for (size_t c = 0; c < candidates; ++c) {
      for (size_t d : {c + octave, c >= octave ? c - octave : candidates}) {
        if (d < candidates && acc[d] - OCTAVE_JUMP_COST > best[c]) {
          best[c] = acc[d] - OCTAVE_JUMP_COST;
          best_d[c] = static_cast<int>(d);
        }
      }
      next[c] = best[c] + score[p][c];
      from[p][c] = best_d[c];
    }
    acc.swap(next);
  }
  std::vector<size_t> path(points);
  size_t c = static_cast<size_t>(std::max_element(acc.begin(), acc.end()) - acc.begin());
  for (size_t p = points; p-- > 0;) {
    path[p] = c;
    if (p > 0) c = static_cast<size_t>(from[p][c]);
  }
  return path;
}

}  // namespace

ProfileTrack profile_track_firing(const std::vector<float>& x, const ProfileTrackOptions& options) {
  ProfileTrack track;
  track.hop_s = options.hop_s;
  track.min_hz = options.min_hz;
  track.max_hz = options.max_hz;
  if (x.empty() || !(options.min_hz > 0.0) || !(options.max_hz > options.min_hz)) return track;
  const size_t frame = static_cast<size_t>(options.frame_s * PROFILE_RATE);
  const size_t hop = static_cast<size_t>(options.hop_s * PROFILE_RATE);
  const size_t points = x.size() / hop + 1;
  const size_t m = fft_size(4 * frame);
  const double bin_hz = static_cast<double>(PROFILE_RATE) / static_cast<double>(m);
  // Candidates on a logarithmic grid, OCTAVE steps to an octave (0.2 % a
  // step), so that a rate's double is a whole number of steps away and a
  // change of rate costs the same in every octave.
  constexpr int OCTAVE = 347;
  constexpr int TWELFTH = 550;  // a factor of 3: 347 log2(3) = 549.98
  const double log_step = std::log(2.0) / OCTAVE;
  constexpr int HARMONICS = 10;
  constexpr double WEIGHT_STEP = 0.8;   // weight of harmonic k: 0.8^(k-1)
  constexpr double TROUGH_WEIGHT = 0.5;
  const size_t candidates = static_cast<size_t>(std::log(options.max_hz / options.min_hz) / log_step) + 1;
  std::vector<double> rate(candidates);
  for (size_t c = 0; c < candidates; ++c) rate[c] = options.min_hz * std::exp(log_step * static_cast<double>(c));

  const std::vector<double> pulses =
      profile_envelope(profile_highpass(std::vector<double>(x.begin(), x.end()), 300.0, PROFILE_RATE), 800.0);
  std::vector<double> env_score(candidates);
  std::vector<double> taper(frame);
  for (size_t i = 0; i < frame; ++i) taper[i] = hann(i, frame);
  RealFft fft(m);
  std::vector<std::vector<double>> score(points, std::vector<double>(candidates, 0.0));
  std::vector<double> level(points, 0.0);
  // How clearly lines stand out of the troughs between them: for each
  // candidate taken as the double of a lower rate, over 5 harmonics (troughs
  // halfway, where the lower rate's odd lines are), and as the triple, over
  // 3 (troughs at the thirds); and for each candidate as the lower rate, the
  // median over its lines that its double does not have (the odd ones), and
  // over those its triple does not have (a median, so that one loud line, a
  // rumble, does not make a rate).
  std::vector<double> odd_lines(candidates), other_lines(candidates), lines5(candidates), thirds3(candidates);
  // Where each candidate reads the spectrum, the same in every frame: its
  // lines k f, the troughs (k - 1/2) f, and the thirds (k - 1/3) f and
  // (k - 2/3) f of the first three, as a bin and the fraction towards the next.
  struct Tap {
    size_t bin;
    double frac;
  };
  constexpr size_t TAPS = 2 * HARMONICS + 6;
  std::vector<Tap> taps(candidates * TAPS);
  for (size_t c = 0; c < candidates; ++c) {
    auto tap = [&](double f) {
      const double pos = f / bin_hz;
      const size_t i = static_cast<size_t>(pos);
      // Beyond the spectrum: the two zeros past its end.
      return i < m / 2 ? Tap{i, pos - static_cast<double>(i)} : Tap{m / 2 + 1, 0.0};
    };
    Tap* t = &taps[c * TAPS];
    for (int k = 1; k <= HARMONICS; ++k) {
      t[k - 1] = tap(k * rate[c]);
      t[HARMONICS + k - 1] = tap((k - 0.5) * rate[c]);
    }
    for (int k = 1; k <= 3; ++k) {
      t[2 * HARMONICS + 2 * (k - 1)] = tap((k - 1.0 / 3.0) * rate[c]);
      t[2 * HARMONICS + 2 * (k - 1) + 1] = tap((k - 2.0 / 3.0) * rate[c]);
    }
  }
  // Each frame's amplitude spectrum up to the highest candidate, and the
  // spread of its comb scores (best less mean), for the steady part below.
  const size_t line_bins = std::min(m / 2 + 2, static_cast<size_t>(options.max_hz / bin_hz) + 3);
  std::vector<float> low(points * line_bins, 0.0f);
  std::vector<double> spread(points, 0.0);
  std::vector<double> amp(m / 2 + 3, 0.0);
  auto amp_at = [&](const Tap& t) { return amp[t.bin] + (amp[t.bin + 1] - amp[t.bin]) * t.frac; };
  for (size_t p = 0; p < points; ++p) {
    const long centre = static_cast<long>(p * hop);
    const long start = centre - static_cast<long>(frame / 2);
    std::vector<double> w(frame, 0.0);
    for (size_t i = 0; i < frame; ++i) {
      const long j = start + static_cast<long>(i);
      if (j >= 0 && j < static_cast<long>(x.size())) w[i] = x[static_cast<size_t>(j)];
    }
    w = remove_mean(w);
    double e = 0.0;
    for (double v : w) e += v * v;
    level[p] = e;
    for (size_t i = 0; i < m; ++i) fft.in()[i] = i < frame ? w[i] * taper[i] : 0.0;
    fft.run();
    for (size_t k = 0; k <= m / 2; ++k) amp[k] = std::sqrt(fft.norm(k));
    // The low part of the spectrum, kept for the steady part below.
    std::copy(amp.begin(), amp.begin() + static_cast<std::ptrdiff_t>(line_bins), &low[p * line_bins]);
    double best = -std::numeric_limits<double>::infinity();
    double mean = 0.0;
    for (size_t c = 0; c < candidates; ++c) {
      const Tap* t = &taps[c * TAPS];
      double s = 0.0, plain = 0.0;
      double weight = 1.0;
      double stand[HARMONICS];
      for (int k = 1; k <= HARMONICS; ++k) {
        const double line = amp_at(t[k - 1]), trough = amp_at(t[HARMONICS + k - 1]);
        s += weight * (line - TROUGH_WEIGHT * trough);
        weight *= WEIGHT_STEP;
        stand[k - 1] = line - trough;
        plain += line - trough;
        if (k == HARMONICS / 2) lines5[c] = plain / k;
      }
      // The odd lines 1, 3, 5, 7, 9; those off the triple 1, 2, 4, 5, 7, 8, 10.
      static_assert(HARMONICS == 10, "the odd lines are five, those off the triple seven");
      odd_lines[c] = middle_of_5(stand[0], stand[2], stand[4], stand[6], stand[8]);
      other_lines[c] = middle_of_7(stand[0], stand[1], stand[3], stand[4], stand[6], stand[7], stand[9]);
      double thirds = 0.0;
      for (int k = 1; k <= 3; ++k) {
        thirds += amp_at(t[k - 1]) -
                  0.5 * (amp_at(t[2 * HARMONICS + 2 * (k - 1)]) + amp_at(t[2 * HARMONICS + 2 * (k - 1) + 1]));
      }
      thirds3[c] = thirds / 3.0;
      score[p][c] = s;
      best = std::max(best, s);
      mean += s;
    }
    mean /= static_cast<double>(candidates);
    for (double& s : score[p]) s = best > mean ? (s - mean) / (best - mean) : 0.0;
    spread[p] = best - mean;
    // The same comb on the envelope of the part above 300 Hz, where the
    // firings show as pulses and a steady low rumble does not; the two
    // scores averaged.
    {
      std::vector<double> we(frame, 0.0);
      for (size_t i = 0; i < frame; ++i) {
        const long j = start + static_cast<long>(i);
        if (j >= 0 && j < static_cast<long>(x.size())) we[i] = pulses[static_cast<size_t>(j)];
      }
      we = remove_mean(we);
      for (size_t i = 0; i < m; ++i) fft.in()[i] = i < frame ? we[i] * taper[i] : 0.0;
      fft.run();
      for (size_t k = 0; k <= m / 2; ++k) amp[k] = std::sqrt(fft.norm(k));
      double best_e = -std::numeric_limits<double>::infinity(), mean_e = 0.0;
      for (size_t c = 0; c < candidates; ++c) {
        const Tap* t = &taps[c * TAPS];
        double s = 0.0, weight = 1.0;
        for (int k = 1; k <= HARMONICS; ++k) {
          s += weight * (amp_at(t[k - 1]) - TROUGH_WEIGHT * amp_at(t[HARMONICS + k - 1]));
          weight *= WEIGHT_STEP;
        }
        env_score[c] = s;
        best_e = std::max(best_e, s);
        mean_e += s;
      }
      mean_e /= static_cast<double>(candidates);
      for (size_t c = 0; c < candidates; ++c) {
        const double v = best_e > mean_e ? (env_score[c] - mean_e) / (best_e - mean_e) : 0.0;
        score[p][c] = (1.0 - ENVELOPE_SHARE) * score[p][c] + ENVELOPE_SHARE * v;
      }
    }
    // The octave check. A rate whose double (or triple) is a contender on
    // the comb and shows its lines at least twice as clearly as the rate's
    // own lines between them is taken for a part of the true rate (a
    // four-stroke engine's crank rate, say, against its firing rate, or a
    // low rumble under it) and loses a full score. At the true rate the
    // double's and the triple's troughs fall on its own lines.
    for (size_t c = 0; c + OCTAVE < candidates; ++c) {
      const double up2 = lines5[c + OCTAVE];
      const bool half = up2 > 0.0 && odd_lines[c] < OCTAVE_SHARE * up2 && score[p][c + OCTAVE] >= CONTENDER;
      const double up3 = c + TWELFTH < candidates ? thirds3[c + TWELFTH] : 0.0;
      const bool third = up3 > 0.0 && other_lines[c] < OCTAVE_SHARE * up3 && score[p][c + TWELFTH] >= CONTENDER;
      if (half || third) score[p][c] -= 1.0;
    }
  }
  const double loudest = *std::max_element(level.begin(), level.end());
  std::vector<bool> quiet(points);
  for (size_t p = 0; p < points; ++p) {
    quiet[p] = !(level[p] > loudest * 1e-6);
    if (quiet[p]) std::fill(score[p].begin(), score[p].end(), 0.0);
  }

  std::vector<size_t> path = best_path(score, OCTAVE, log_step);
  // The steady part of the spectrum: a rumble (a road, a gearbox, a body
  // resonance) that stays at one frequency while the engine's rate moves,
  // which the comb would score as a rate with a strong first line. For each
  // bin, the median over the frames whose tracked rate lies clear of it
  // (away from the rate's whole and half multiples, where the engine's own
  // lines are) of the bin relative to the frame's strongest bin; it counts
  // where those frames make at least a second and 30 % of the sounding
  // ones, and the median is at least STEADY_LINE. A steady engine's lines
  // are never clear of its rate, so they are never taken for steady. Each
  // candidate's first line then loses its steady part, as if the comb had
  // read the spectrum without it, and the path is searched again.
  {
    size_t sounding = 0;
    std::vector<float> strongest(points, 0.0f);
    for (size_t p = 0; p < points; ++p) {
      if (quiet[p]) continue;
      ++sounding;
      const float* a = &low[p * line_bins];
      strongest[p] = *std::max_element(a, a + line_bins);
    }
    const size_t enough = std::max<size_t>(static_cast<size_t>(1.0 / options.hop_s), (3 * sounding + 9) / 10);
    std::vector<float> steady(line_bins, 0.0f), share;
    bool any = false;
    for (size_t k = 1; k < line_bins; ++k) {
      const double f = static_cast<double>(k) * bin_hz;
      share.clear();
      for (size_t p = 0; p < points; ++p) {
        if (quiet[p] || !(strongest[p] > 0.0f)) continue;
        // In halves of the rate: clear unless within 10 % of half the rate
        // or of the rate, or within an eighth of the rate of a higher whole
        // or half multiple.
        const double q = 2.0 * f / rate[path[p]];
        const double n = std::round(q);
        if (n < 1.0 || std::fabs(q - n) >= std::min(0.1 * n, 0.25)) share.push_back(low[p * line_bins + k] / strongest[p]);
      }
      if (share.size() < enough) continue;
      std::nth_element(share.begin(), share.begin() + static_cast<std::ptrdiff_t>(share.size() / 2), share.end());
      if (share[share.size() / 2] < STEADY_LINE) continue;
      steady[k] = share[share.size() / 2];
      any = true;
      // The bin's width on each side, joined to the band of its neighbour.
      const double lo = f - 0.5 * bin_hz, hi = f + 0.5 * bin_hz;
      if (!track.steady.empty() && track.steady.back().hi_hz >= lo - 1e-9) {
        track.steady.back().hi_hz = hi;
      } else {
        track.steady.push_back(ProfileBand{lo, hi});
      }
    }
    if (any) {
      for (size_t p = 0; p < points; ++p) {
        if (quiet[p] || !(spread[p] > 0.0)) continue;
        const float* a = &low[p * line_bins];
        for (size_t c = 0; c < candidates; ++c) {
          const Tap& t = taps[c * TAPS];
          if (t.bin + 1 >= line_bins) break;
          const double line = a[t.bin] + (a[t.bin + 1] - a[t.bin]) * t.frac;
          const double part = strongest[p] * (steady[t.bin] + (steady[t.bin + 1] - steady[t.bin]) * t.frac);
          score[p][c] -= (1.0 - ENVELOPE_SHARE) * std::min(line, part) / spread[p];
        }
      }
      path = best_path(score, OCTAVE, log_step);
      // Reported: the steady lines below the slowest rate of the track, which
      // no line of the engine's ever meets.
      double slowest = std::numeric_limits<double>::infinity();
      for (size_t p = 0; p < points; ++p) {
        if (!quiet[p]) slowest = std::min(slowest, rate[path[p]]);
      }
      std::erase_if(track.steady, [&](const ProfileBand& b) { return !(b.hi_hz < 0.9 * slowest); });
    }
  }
  track.rate_hz.assign(points, NaN);
  track.strength.assign(points, 0.0);
  for (size_t p = 0; p < points; ++p) {
    if (!quiet[p]) track.strength[p] = score[p][path[p]];
    if (p > 0 && (path[p] > path[p - 1] ? path[p] - path[p - 1] : path[p - 1] - path[p]) == OCTAVE) {
      track.octave_jumps.push_back(static_cast<double>(p) * options.hop_s);
    }
  }
  // Each point between the grid's steps: the vertex of the parabola through
  // the score at the chosen candidate and its two neighbours.
  for (size_t p = 0; p < points; ++p) {
    if (quiet[p]) continue;
    const size_t k = path[p];
    double f = rate[k];
    if (k > 0 && k + 1 < candidates) {
      const double a = score[p][k - 1], b = score[p][k], d = score[p][k + 1];
      const double curve = a - 2.0 * b + d;
      if (curve < 0.0) f *= std::exp(log_step * std::clamp(0.5 * (a - d) / curve, -0.5, 0.5));
    }
    track.rate_hz[p] = f;
  }
  return track;
}

std::string profile_track_doubt(const ProfileTrack& track, int cylinders) {
  size_t sounding = 0, low = 0, high = 0;
  for (double r : track.rate_hz) {
    if (std::isnan(r)) continue;
    ++sounding;
    low += r <= track.min_hz * 1.02 ? 1 : 0;
    high += r >= track.max_hz / 1.02 ? 1 : 0;
  }
  char buf[320];
  const double seconds = track.hop_s * static_cast<double>(sounding);
  if (sounding > 0 && 5 * std::max(low, high) >= sounding) {
    const bool at_low = low >= high;
    std::snprintf(buf, sizeof buf,
                  "the firing rate sits at the %s end of the range searched (%.0f rpm) for %.1f of %.1f s: the "
                  "engine may run %s; give its speed (FILE@RPM or FILE@RPM1-RPM2) or a %s",
                  at_low ? "lower" : "upper", profile_rpm_from_rate(at_low ? track.min_hz : track.max_hz, cylinders),
                  track.hop_s * static_cast<double>(at_low ? low : high), seconds, at_low ? "slower" : "faster",
                  at_low ? "lower --min-rpm" : "higher --max-rpm");
    return buf;
  }
  if (!track.octave_jumps.empty()) {
    const double t = track.octave_jumps.front();
    const double before = profile_track_rate_at(track, t - track.hop_s);
    const double after = profile_track_rate_at(track, t);
    std::snprintf(buf, sizeof buf,
                  "the firing rate jumps by an octave at %.2f s (%.0f to %.0f rpm)%s: if the engine's speed does not, "
                  "give it (FILE@RPM1-RPM2) or a --min-rpm/--max-rpm that leaves the wrong octave out",
                  t, profile_rpm_from_rate(before, cylinders), profile_rpm_from_rate(after, cylinders),
                  track.octave_jumps.size() > 1 ? " and again later" : "");
    return buf;
  }
  return "";
}

// Interpolates linearly between the nearest known points and holds the outermost known value
// beyond them. With a hop of 0.05 s, points 10 and 14 known and those between quiet, 0.6 s is
// position 12 and gets the average of the two. NaN means the track has no known point at all.
double profile_track_rate_at(const ProfileTrack& track, double t_s) {
  const size_t n = track.rate_hz.size();
  if (n == 0) return NaN;
  double pos = t_s / track.hop_s;
  pos = std::clamp(pos, 0.0, static_cast<double>(n - 1));
  // The nearest known points on each side; a quiet stretch is bridged.
  long i = static_cast<long>(std::floor(pos));
  long j = i + 1;
  while (i >= 0 && std::isnan(track.rate_hz[static_cast<size_t>(i)])) --i;
  while (j < static_cast<long>(n) && std::isnan(track.rate_hz[static_cast<size_t>(j)])) ++j;
  if (i < 0 && j >= static_cast<long>(n)) return NaN;
  if (i < 0) return track.rate_hz[static_cast<size_t>(j)];
  if (j >= static_cast<long>(n)) return track.rate_hz[static_cast<size_t>(i)];
  const double a = track.rate_hz[static_cast<size_t>(i)];
  const double b = track.rate_hz[static_cast<size_t>(j)];
  const double frac = (pos - static_cast<double>(i)) / static_cast<double>(j - i);
  return a + (b - a) * std::clamp(frac, 0.0, 1.0);
}

// Averages the interpolated rate at every sample of the window. At least one sample is taken, so a
// window of zero length gives the rate at t0_s instead of dividing by zero.
double profile_track_mean_rate(const ProfileTrack& track, double t0_s, double len_s) {
  const long n = std::max(1L, std::lround(len_s * PROFILE_RATE));
  double sum = 0.0;
  for (long i = 0; i < n; ++i) {
    const double r = profile_track_rate_at(track, t0_s + static_cast<double>(i) / PROFILE_RATE);
    if (std::isnan(r)) return NaN;
    sum += r;
  }
  return sum / static_cast<double>(n);
}

std::vector<double> profile_warp_to_constant_rate(const std::vector<float>& x, size_t start, size_t len,
                                                  const ProfileTrack& track) {
  // Firing phase at every input sample of the stretch (and one beyond).
  std::vector<double> phase(len + 1, 0.0);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (size_t i = 0; i < len; ++i) {
    const double r = profile_track_rate_at(track, static_cast<double>(start + i) / PROFILE_RATE);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
    phase[i + 1] = phase[i] + r / PROFILE_RATE;
  }
  // A steady rate needs no resampling. An unknown one ends here too: comparisons with NaN leave lo
  // and hi at their infinities, so the range test fails and the samples are returned unwarped.
  if (!(hi - lo > 1e-9) || !(lo > 0.0)) return to_double(x, start, len);
  // The total phase is spread evenly over the same number of samples, so length and mean rate are
  // preserved. For a ramp from 30 to 50 Hz over 1 s, the output's middle needs phase 20 of 40,
  // which the input reaches only at 0.56 s.
  const double step = phase[len] / static_cast<double>(len);
  std::vector<double> out(len, 0.0);
  // The targets only rise, so j moves forward through the whole loop and never has to restart its
  // search.
  size_t j = 0;
  for (size_t n = 0; n < len; ++n) {
    const double target = step * static_cast<double>(n);
    while (j + 1 < len && phase[j + 1] <= target) ++j;
    const double span = phase[j + 1] - phase[j];
    const double frac = span > 0.0 ? (target - phase[j]) / span : 0.0;
    const size_t a = start + j;
    const double va = a < x.size() ? x[a] : 0.0;
    const double vb = a + 1 < x.size() ? x[a + 1] : 0.0;
    out[n] = va + (vb - va) * frac;
  }
  return out;
}

// Works in stretches of 1 s taken every 0.5 s, each with its own mean rate, so the pulse spacing
// follows a changing speed. The returned times are those of the envelope peaks, in seconds and
// ascending.
std::vector<double> profile_find_firings(const std::vector<float>& x, const ProfileTrack& track) {
  std::vector<double> times;
  const size_t len = PROFILE_RATE;
  const size_t hop = PROFILE_RATE / 2;
  for (size_t start = 0; start < x.size(); start += hop) {
    const size_t n = std::min(len, x.size() - start);
    const double rate = profile_track_mean_rate(track, static_cast<double>(start) / PROFILE_RATE,
                                                static_cast<double>(n) / PROFILE_RATE);
    if (std::isnan(rate) || n < 3) continue;
    const std::vector<ProfilePulse> pulses = profile_find_pulses(to_double(x, start, n), rate);
    // Each stretch reports the firings of its middle half (its first and
    // last quarter belong to its neighbours), the first and last stretch
    // their outer quarters too.
    const double from = start == 0 ? 0.0 : static_cast<double>(start) + 0.25 * len;
    const double to = start + hop >= x.size() || n < len ? static_cast<double>(x.size())
                                                         : static_cast<double>(start) + 0.75 * len;
    for (const ProfilePulse& p : pulses) {
      const double at = static_cast<double>(start + p.peak);
      // The range is half-open, so a firing exactly on a border, such as 0.75 s between the first
      // two stretches, belongs to the later one only.
      if (at >= from && at < to) times.push_back(at / PROFILE_RATE);
    }
    // A stretch shorter than 1 s already reaches the end of the signal; another hop would only go
    // over its tail again.
    if (n < len) break;
  }
  std::sort(times.begin(), times.end());
  return times;
}

// ---------------------------------------------------------------------------
// Window measures

namespace {

// The level and spectral measures of a window whose mean is removed.
void measure_level_and_spectrum(const std::vector<double>& x, double rate_hz, ProfileMeasures& m) {
  // Crest is the peak over the RMS in dB, about 3 dB for a sine. Silence has no crest and gives
  // NaN.
  double e = 0.0, peak = 0.0;
  for (double v : x) {
    e += v * v;
    peak = std::max(peak, std::fabs(v));
  }
  m.rms = x.empty() ? NaN : std::sqrt(e / static_cast<double>(x.size()));
  m.crest_db = m.rms > 0.0 ? 20.0 * std::log10(peak / m.rms) : NaN;
  const std::vector<double> p = profile_power_spectrum(x);
  m.centroid_hz = profile_spectral_centroid(p);
  m.flatness = profile_spectral_flatness(p);
  m.h1_share_db = profile_h1_share_db(p, rate_hz);
  m.harmonic_gap_db = profile_harmonic_gap_db(p, rate_hz);
}

// The envelope measures of a window whose mean is removed.
void measure_envelope(const std::vector<double>& x, double rate_hz, ProfileMeasures& m) {
  m.depth = profile_modulation_depth(x, rate_hz);
  // The high-pass takes out what lies below 300 Hz, so this depth tells how strongly the upper
  // part of the sound alone pulses with the firing.
  m.depth_hp300 = profile_modulation_depth(profile_highpass(x, 300.0, PROFILE_RATE), rate_hz);
  m.pulse_cov = profile_pulse_cov(x, rate_hz, &m.pulses);
}

}  // namespace

// For a window whose rate is known and constant: no track and no warping, and t0_s stays 0.
ProfileMeasures profile_measure_steady(const std::vector<double>& window, double rate_hz) {
  ProfileMeasures m{};
  m.len_s = static_cast<double>(window.size()) / PROFILE_RATE;
  m.rate_hz = rate_hz;
  const std::vector<double> x = remove_mean(window);
  measure_level_and_spectrum(x, rate_hz, m);
  measure_envelope(x, rate_hz, m);
  return m;
}

ProfileMeasures profile_measure_window(const std::vector<float>& x, double t0_s, double len_s,
                                       const ProfileTrack& track) {
  // The window is clipped to the signal, and t0_s, len_s and the mean rate all describe the
  // clipped part. One lying wholly past the end has length 0, and its measures come out as NaN.
  const long s0 = std::max(0L, std::lround(t0_s * PROFILE_RATE));
  const long s1 = std::min(static_cast<long>(x.size()), std::lround((t0_s + len_s) * PROFILE_RATE));
  const size_t start = static_cast<size_t>(s0);
  const size_t len = s1 > s0 ? static_cast<size_t>(s1 - s0) : 0;
  const double rate = profile_track_mean_rate(track, static_cast<double>(start) / PROFILE_RATE,
                                              static_cast<double>(len) / PROFILE_RATE);
  ProfileMeasures m{};
  m.t0_s = static_cast<double>(start) / PROFILE_RATE;
  m.len_s = static_cast<double>(len) / PROFILE_RATE;
  m.rate_hz = rate;
  // Level and spectrum on the window as it is, the envelope measures where
  // the firing rate has been made constant.
  measure_level_and_spectrum(remove_mean(to_double(x, start, len)), rate, m);
  // The mean is removed after warping, because resampling changes how long each part of the signal
  // lasts and so shifts the mean.
  measure_envelope(remove_mean(profile_warp_to_constant_rate(x, start, len, track)), rate, m);
  return m;
}
