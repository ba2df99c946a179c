// SPDX-License-Identifier: MIT
// The grain recipe. Every grain is one firing of a heavy four-cylinder
// engine as heard in one layer and speed band:
//
//   K     combustion knock: an impulse (with a short burst of noise and a
//         weaker second hit, the clatter) rings five damped resonances of the
//         block and head at 0.64, 1.08, 1.56, 2.15 and 2.9 kHz. The modes
//         belong to the structure, so every band rings the same ones; higher
//         bands excite the upper modes more.
//   BODY  exhaust pulse: a smooth one-sided bump of gas flow lasting most of
//         the grain, whose rate of change, the radiated pressure, is heard
//         (one push out, one pull back: free of DC by its nature), with the
//         85 Hz quarter-wave of a 1 m tailpipe faintly under it and a little
//         turbulence of 150-600 Hz held over the grain. Its length puts most
//         of the engine's power at the firing rate and its first harmonics.
//   BARK  exhaust rasp: Gaussian noise band-limited to about 0.8-3.7 kHz,
//         at full level within a third of a millisecond and held to the
//         grain's end, fluttering at a gas-puff rate of 150-240 Hz. Higher
//         bands: a higher band.
//
// Measured against real engine recordings (profile/, engine_sound_analyze),
// the balance of the three is what makes it sound like one: the thump
// carries the power (centroid of the whole well under 500 Hz, the firing
// rate's fundamental within a few dB of the total), the rasp fills the band
// above 300 Hz steadily (its envelope beats at the firing rate only as much
// as the grains' lengths force it to), and the knock colours it.
//
// Only half of a bank is heard at a steady speed: the synthesiser's grain
// index is the low six bits of a generator stepped six times per firing with
// all three layers on, so outside the crossfades a layer reaches 32 of its
// 64 grains, the even ones or the odd ones (from a start: the even grains of
// K and BARK, the odd ones of BODY; which half depends on the firings
// before). Every grain plays in the crossfades, so all 64 are made with the
// same care.
//
// Each of the 64 grains of a bank draws its own noise and varies the
// resonance frequencies by a few per cent, decays and pulse widths by about
// ten per cent, the pulse's timing and shape, and its level by up to
// 2.2-2.8 dB, most grains near the ends of that range, so that firings
// differ in strength as a real engine's do. Every grain then gets a short
// fade in and out, loses any remaining DC (removed under the fade window, so
// the ends stay at zero), is scaled to its bank's level and rounded to 8 bits
// with the rounding steered so that the samples sum to exactly zero.
//
// The bank levels were sized from rendered output, not from the grains alone:
// the three layers sound together, and the levels are set so that, after the
// renderer's gain and saturation, the idle render peaks at -3.6 dBFS and the
// loudest steady speed (near 2140 rpm) at -2.5 dBFS, never at full scale.
//
// Determinism: only IEEE double additions, multiplications, divisions,
// square roots, floor and ldexp are used, all exactly rounded, with the
// build's -ffp-contract=off; exp and sine are computed here by series rather
// than taken from the platform's maths library, whose last bits may differ
// between versions.
#include "grain_design.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine_bank_file.h"
#include "engine_profile.h"

namespace {

constexpr double FS = 12000.0;
constexpr double PI = 3.14159265358979323846;
constexpr double TWO_PI = 6.28318530717958647692;
constexpr double LN2 = 0.69314718055994530942;
constexpr double LN10 = 2.30258509299404568402;

// exp(x) = 2^k * exp(r) with |r| <= ln2/2; the series has converged to full
// double precision long before its 24th term.
double det_exp(double x) {
  const double k = std::floor(x / LN2 + 0.5);
  const double r = x - k * LN2;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 24; ++n) {
    term = term * r / n;
    sum = sum + term;
  }
  return std::ldexp(sum, static_cast<int>(k));
}

// sin(x) after reduction to [-pi, pi].
double det_sin(double x) {
  const double k = std::floor(x / TWO_PI + 0.5);
  const double r = x - k * TWO_PI;
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (int n = 1; n <= 24; ++n) {
    term = -term * r2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum = sum + term;
  }
  return sum;
}

double det_cos(double x) { return det_sin(x + PI / 2.0); }

// splitmix64: a tiny generator whose sequence is fixed by its definition.
struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [-1, 1).
  double uniform() { return static_cast<double>(next() >> 11) * (2.0 / 9007199254740992.0) - 1.0; }
  // Approximately normal with unit variance (sum of four uniforms).
  double gauss() { return (uniform() + uniform() + uniform() + uniform()) * 0.8660254037844386; }
  // 1 + depth * uniform: a factor that varies a parameter by up to +-depth.
  double vary(double depth) { return 1.0 + depth * uniform(); }
};

struct Biquad {
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  double run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// Second-order Butterworth-style sections (Q 0.7071), bilinear transform.
// The low- and high-pass share their poles; `side` is -1 for the low-pass
// zeros (at z = -1) and +1 for the high-pass ones (at z = 1).
Biquad butterworth(double f, double side) {
  const double w = TWO_PI * f / FS;
  const double alpha = det_sin(w) / (2.0 * 0.70710678118654752);
  const double c = det_cos(w);
  const double a0 = 1.0 + alpha;
  Biquad q;
  q.b0 = (1.0 + side * c) / 2.0 / a0;
  q.b1 = -side * (1.0 + side * c) / a0;
  q.b2 = q.b0;
  q.a1 = -2.0 * c / a0;
  q.a2 = (1.0 - alpha) / a0;
  return q;
}

Biquad lowpass(double f) { return butterworth(f, -1.0); }
Biquad highpass(double f) { return butterworth(f, 1.0); }

// A damped resonance at f Hz whose impulse response r^n sin((n+1)w) has unit
// initial amplitude and decays by 1/e in tau_ms milliseconds.
Biquad resonance(double f, double tau_ms) {
  const double w = TWO_PI * f / FS;
  const double r = det_exp(-1000.0 / (tau_ms * FS));
  Biquad q;
  q.b0 = det_sin(w);
  q.a1 = -2.0 * r * det_cos(w);
  q.a2 = r * r;
  return q;
}

// Smooth 0..1 ramp over 0 <= t <= 1.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

constexpr int MODES = 5;

// The block and head modes are properties of the engine's structure, not of
// its speed: every band rings the same five frequencies, so nothing jumps
// where the bands crossfade. A harder firing at higher speed excites the
// upper modes more and damps faster.
constexpr double knock_modes[MODES] = {640, 1080, 1560, 2150, 2900};

struct KnockBand {
  double tau_ms[MODES];
  double amp[MODES];
};

constexpr KnockBand knock_bands[3] = {
    {{12.0, 10.0, 8.0, 6.0, 5.0}, {0.9, 1.0, 0.7, 0.45, 0.2}},
    {{10.0, 8.5, 7.0, 5.5, 4.5}, {0.7, 0.95, 0.85, 0.65, 0.35}},
    {{10.0, 9.0, 8.0, 7.0, 6.0}, {0.5, 0.85, 1.0, 0.85, 0.55}},
};

std::vector<double> make_knock(int band, int length, Rng& rng) {
  const KnockBand& b = knock_bands[band];
  // The excitation: the pressure step of ignition, a little combustion noise
  // and, 1.5 to 4 ms later, a weaker second hit of the loose parts.
  std::vector<double> excite(static_cast<size_t>(length), 0.0);
  excite[1] = 1.0;
  for (int n = 1; n < 24 && n < length; ++n) {
    excite[static_cast<size_t>(n)] += 0.35 * rng.gauss() * det_exp(-n / 6.0);
  }
  const int echo = 18 + static_cast<int>(std::floor((rng.uniform() + 1.0) * 15.0));
  const double echo_amp = 0.2 + 0.12 * (rng.uniform() + 1.0);
  if (echo < length) excite[static_cast<size_t>(echo)] += echo_amp;

  std::vector<double> out(static_cast<size_t>(length), 0.0);
  for (int m = 0; m < MODES; ++m) {
    Biquad q = resonance(knock_modes[m] * rng.vary(0.03), b.tau_ms[m] * rng.vary(0.1));
    const double amp = b.amp[m] * rng.vary(0.15);
    for (int n = 0; n < length; ++n) {
      out[static_cast<size_t>(n)] += amp * q.run(excite[static_cast<size_t>(n)]);
    }
  }
  return out;
}

// The exhaust pulse: the gas leaves the valve as one smooth, one-sided bump
// of flow that lasts most of a firing interval, and the pressure radiated
// from the pipe end is its rate of change (one push out, one pull back, no
// net flow: free of DC by its nature). Its length is what puts the sound's
// power at the firing rate and its first harmonics. The 85 Hz quarter-wave
// of the 1 m tailpipe rings faintly under it, and the turbulence of the
// rushing gas rides on it.
struct PulseBand {
  double width;       // of the flow bump, as a fraction of the grain
  double onset_ms;    // mean delay of the pulse after the firing
  double skew;        // largest lopsidedness: + rises faster than it falls
  double pipe;        // weight of the 85 Hz pipe mode
  double pipe_decay_ms;
  double turbulence;  // share of the grain's energy in turbulence
};

constexpr PulseBand pulse_bands[3] = {
    {0.85, 1.5, 0.3, 0.005, 12.0, 0.08},
    {0.85, 1.2, 0.3, 0.005, 9.0, 0.09},
    {0.85, 1.0, 0.3, 0.005, 7.0, 0.14},
};

// The flow bump over 0 <= u <= 1: a raised sine whose time runs faster in
// its first part when skewed, so it rises quicker than it falls.
double flow_bump(double u, double skew) {
  if (u <= 0.0 || u >= 1.0) return 0.0;
  const double v = u + skew * u * (1.0 - u);
  const double sv = det_sin(PI * v);
  return sv * sv;
}

std::vector<double> make_pulse(int band, int length, Rng& rng) {
  const PulseBand& b = pulse_bands[band];
  const double ms = FS / 1000.0;
  const double onset = b.onset_ms * rng.vary(0.5) * ms;
  // The bump is over before the grain's last two milliseconds.
  const double width = std::min(b.width * rng.vary(0.1) * length, length - onset - 24.0);
  const double skew = b.skew * rng.uniform();
  std::vector<double> bump(static_cast<size_t>(length), 0.0);
  for (int n = 0; n < length; ++n) bump[static_cast<size_t>(n)] = flow_bump((n - onset) / width, skew);
  std::vector<double> out(static_cast<size_t>(length), 0.0);
  double energy = 0.0;
  for (int n = 1; n < length; ++n) {
    out[static_cast<size_t>(n)] = bump[static_cast<size_t>(n)] - bump[static_cast<size_t>(n - 1)];
    energy += out[static_cast<size_t>(n)] * out[static_cast<size_t>(n)];
  }
  Biquad pipe = resonance(85.0 * rng.vary(0.04), b.pipe_decay_ms * rng.vary(0.15));
  const double pipe_amp = b.pipe * rng.vary(0.3);
  for (int n = 0; n < length; ++n) out[static_cast<size_t>(n)] += pipe_amp * pipe.run(out[static_cast<size_t>(n)]);
  // Turbulence: noise of 150 Hz up, fresh for every firing, holding a
  // fixed small share of the grain's energy. A smooth bump can differ from
  // the next only in a few ways; this is what keeps any two of the 64
  // thumps apart. The gas keeps rushing through the pipe between the
  // pulses, so the noise is held over the whole grain rather than pulsing
  // with the bump (a pulsing one would beat at the firing rate above
  // 300 Hz, where the rasp should sound steady). Its mean is taken out.
  Biquad hp = highpass(150.0);
  Biquad lp = lowpass(600.0);
  std::vector<double> turb(static_cast<size_t>(length), 0.0);
  double sum = 0.0;
  for (int n = 0; n < length; ++n) {
    turb[static_cast<size_t>(n)] = lp.run(hp.run(rng.gauss()));
    sum += turb[static_cast<size_t>(n)];
  }
  double turb_energy = 0.0;
  for (int n = 0; n < length; ++n) {
    turb[static_cast<size_t>(n)] -= sum / length;
    turb_energy += turb[static_cast<size_t>(n)] * turb[static_cast<size_t>(n)];
  }
  const double turb_scale = std::sqrt(b.turbulence * energy / turb_energy);
  for (int n = 0; n < length; ++n) out[static_cast<size_t>(n)] += turb_scale * turb[static_cast<size_t>(n)];
  return out;
}

// The rasp: turbulent noise of the gas through the valve and pipe, band
// limited to the mid range. It starts with the firing (within a third of a
// millisecond) and is held at its level to the end of the grain, because
// the flow keeps rushing until the next firing takes over: above 300 Hz the
// engine should sound like a steady rasp that the firings colour, not like
// clicks between silent gaps. It flutters at a gas-puff rate.
struct RaspBand {
  double low_hz, high_hz;  // band edges of the noise
  double rise_ms;          // time to full level
  double flutter_hz;       // gas-puff rate of the envelope
};

constexpr RaspBand rasp_bands[3] = {
    {800, 3200, 0.3, 150},
    {900, 3600, 0.3, 190},
    {950, 3700, 0.3, 240},
};

std::vector<double> make_rasp(int band, int length, Rng& rng) {
  const RaspBand& b = rasp_bands[band];
  Biquad hp = highpass(b.low_hz * rng.vary(0.05));
  Biquad lp = lowpass(b.high_hz * rng.vary(0.05));
  Biquad lp2 = lowpass(b.high_hz * rng.vary(0.05));
  const double rise = b.rise_ms * rng.vary(0.1) * (FS / 1000.0);
  const double flutter = TWO_PI * b.flutter_hz * rng.vary(0.15) / FS;
  const double phase = PI * rng.uniform();
  const double depth = 0.3 * rng.vary(0.2);
  std::vector<double> out(static_cast<size_t>(length), 0.0);
  for (int n = 0; n < length; ++n) {
    const double noise = lp2.run(lp.run(hp.run(rng.gauss())));
    const double t = n / rise;
    const double env = t < 1.0 ? smooth(t) : 1.0;
    out[static_cast<size_t>(n)] = noise * env * (1.0 + depth * det_sin(flutter * n + phase));
  }
  return out;
}

struct BankRecipe {
  int layer;        // 0 K, 1 BODY, 2 BARK
  int band;         // 0 low, 1 med, 2 high
  int fade_in;      // samples
  int fade_out;     // samples
  double level;     // RMS of a grain, full scale 1.0 (= 127)
  double spread_db; // each grain's level lies within +-spread_db of it
};

// In the banks' order, layer major; each grain takes its bank's default
// length.
constexpr BankRecipe bank_recipes[9] = {
    {0, 0, 3, 36, 0.022, 2.2},
    {0, 1, 3, 36, 0.022, 2.2},
    {0, 2, 3, 36, 0.022, 2.2},
    {1, 0, 12, 36, 0.16, 2.3},
    {1, 1, 12, 36, 0.16, 2.3},
    {1, 2, 12, 36, 0.16, 2.8},
    {2, 0, 4, 24, 0.06, 2.2},
    {2, 1, 4, 24, 0.06, 2.2},
    {2, 2, 4, 24, 0.065, 2.6},
};

int length_of(const BankRecipe& recipe) { return ENGINE_DEFAULT_GRAIN_LENGTH[recipe.layer][recipe.band]; }

// Fades, DC removal, level and rounding to 8 bits; returns the int8 values.
std::vector<int> finish(std::vector<double> x, const BankRecipe& recipe, Rng& rng) {
  const int n_total = length_of(recipe);
  std::vector<double> w(static_cast<size_t>(n_total), 1.0);
  for (int n = 0; n < recipe.fade_in; ++n) w[static_cast<size_t>(n)] = smooth(static_cast<double>(n) / recipe.fade_in);
  // The fade-out is the cube of the smooth ramp: it stays near zero over
  // its first samples, so the grain's last millisecond is all but silent
  // even for the rasp, whose noise is held to the end, and yet the fade
  // takes little of the grain.
  for (int j = 0; j < recipe.fade_out; ++j) {
    const double r = smooth(static_cast<double>(j) / recipe.fade_out);
    w[static_cast<size_t>(n_total - 1 - j)] = r * r * r;
  }

  // Removing the mean under the window keeps both ends at exactly zero.
  double sum = 0.0;
  double wsum = 0.0;
  for (int n = 0; n < n_total; ++n) {
    x[static_cast<size_t>(n)] *= w[static_cast<size_t>(n)];
    sum += x[static_cast<size_t>(n)];
    wsum += w[static_cast<size_t>(n)];
  }
  const double dc = sum / wsum;
  double energy = 0.0;
  for (int n = 0; n < n_total; ++n) {
    x[static_cast<size_t>(n)] -= dc * w[static_cast<size_t>(n)];
    energy += x[static_cast<size_t>(n)] * x[static_cast<size_t>(n)];
  }
  const double rms = std::sqrt(energy / n_total);
  // Level variation of up to +-spread_db, most grains near the ends of the
  // range (the sine of a uniform phase): firings differ in strength more
  // than they agree. 10^(v/20) by its series.
  const double strength = det_sin(PI / 2.0 * rng.uniform());
  const double level = recipe.level * det_exp(strength * recipe.spread_db * (LN10 / 20.0));
  const double scale = 127.0 * level / rms;

  std::vector<int> v(static_cast<size_t>(n_total), 0);
  std::vector<double> residual(static_cast<size_t>(n_total), 0.0);
  long total = 0;
  for (int n = 0; n < n_total; ++n) {
    const double s = x[static_cast<size_t>(n)] * scale;
    int q = static_cast<int>(std::floor(s + 0.5));
    if (q > 127) q = 127;
    if (q < -128) q = -128;
    v[static_cast<size_t>(n)] = q;
    residual[static_cast<size_t>(n)] = s - q;
    total += q;
  }
  // Steer the rounding: move the samples that were rounded furthest the
  // other way by one step until the grain sums to zero. Only samples where
  // the window is fully open are touched, so the fades stay clean.
  while (total != 0) {
    const int dir = total > 0 ? -1 : 1;
    int best = -1;
    for (int n = recipe.fade_in; n < n_total - recipe.fade_out; ++n) {
      const int q = v[static_cast<size_t>(n)] + dir;
      if (q > 127 || q < -128) continue;
      if (best < 0 || residual[static_cast<size_t>(n)] * dir > residual[static_cast<size_t>(best)] * dir) best = n;
    }
    v[static_cast<size_t>(best)] += dir;
    residual[static_cast<size_t>(best)] -= dir;
    total += dir;
  }
  return v;
}

std::vector<int> make_grain(const BankRecipe& recipe, int index) {
  // One independent stream per grain: the bank's number and the grain's
  // index select it.
  Rng rng{0x9273A5C3D1E2F00Dull ^ (static_cast<uint64_t>(recipe.layer * 3 + recipe.band) << 32) ^
          static_cast<uint64_t>(index)};
  rng.next();
  std::vector<double> x;
  switch (recipe.layer) {
    case 0: x = make_knock(recipe.band, length_of(recipe), rng); break;
    case 1: x = make_pulse(recipe.band, length_of(recipe), rng); break;
    default: x = make_rasp(recipe.band, length_of(recipe), rng); break;
  }
  return finish(x, recipe, rng);
}

}  // namespace

std::string grains_source() {
  EngineBankGrains grains;
  for (const BankRecipe& recipe : bank_recipes) {
    for (int k = 0; k < GRAINS_PER_BANK; ++k) {
      const std::vector<int> v = make_grain(recipe, k);
      std::vector<int8_t>& g = grains[recipe.layer][recipe.band][k];
      g.assign(v.begin(), v.end());
    }
  }
  return engine_bank_file_text(
      "// generated by tools/grains/make_grains from tools/grains/grain_design.cpp; do not edit\n"
      "//\n"
      "// The nine grain banks of the Halvik 9273 engine sound: 64 grains each of\n"
      "// signed 8-bit samples at 12000 per second, every byte stored XORed with\n"
      "// GRAIN_KEY.\n"
      "//\n"
      "// To change them, change the recipe and run\n"
      "//   cmake --build <build dir> --target regenerate_grains\n",
      grains);
}
