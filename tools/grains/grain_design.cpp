// The grain recipe. Every grain is one firing of a heavy four-cylinder
// engine as heard in one layer and speed band:
//
//   K     combustion knock: an impulse (with a short burst of noise and a
//         weaker second hit, the clatter) rings five damped resonances of the
//         block and head between about 0.6 and 3.7 kHz. Higher bands: higher,
//         more strongly excited modes with faster decays.
//   BODY  exhaust pulse: a smooth one-sided gas flow (a gamma-shaped bump of
//         a few milliseconds, a weaker and wider second one behind it, and
//         some low turbulence) whose rate of change, the radiated pressure,
//         is heard directly and through the odd quarter-wave modes of a 1 m
//         tailpipe (85, 255, 425, 595 Hz). Radiating the derivative keeps it
//         nearly free of DC from the start. Higher bands: a shorter, harder
//         pulse and stronger upper pipe modes.
//   BARK  exhaust rasp: Gaussian noise band-limited to roughly 1-5 kHz, under
//         an envelope that rises and falls with the pulse and flutters at a
//         gas-puff rate of 150-250 Hz. Higher bands: a higher band, a shorter
//         envelope.
//
// Each of the 64 grains of a bank draws its own noise and varies the
// resonance frequencies by a few per cent, decays and pulse widths by about
// ten per cent and its level by up to 1 dB. Every grain then gets a short
// fade in and out, loses any remaining DC (removed under the fade window, so
// the ends stay at zero), is scaled to its bank's level and rounded to 8 bits
// with the rounding steered so that the samples sum to exactly zero.
//
// The bank levels were sized from rendered output, not from the grains alone:
// the three layers sound together, so their peaks are staggered (knock at
// once, pulse and rasp about 2 ms later) and the levels are set so that,
// after the renderer's gain and saturation, the idle render peaks at
// -2.2 dBFS and the loudest steady speed (1460 rpm, inside the upper
// crossfade) at -1.8 dBFS, never at full scale. That leaves the knock grains
// peaks of about 50 steps of 127, the pulse and rasp about 30.
//
// Determinism: only IEEE double additions, multiplications, divisions,
// square roots, floor and ldexp are used, all exactly rounded, with the build's -ffp-contract=off;
// exp and sine are computed here by series rather than taken from the
// platform's maths library, whose last bits may differ between versions.
#include "grain_design.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "engine_banks.h"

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
Biquad lowpass(double f) {
  const double w = TWO_PI * f / FS;
  const double alpha = det_sin(w) / (2.0 * 0.70710678118654752);
  const double c = det_cos(w);
  const double a0 = 1.0 + alpha;
  Biquad q;
  q.b0 = (1.0 - c) / 2.0 / a0;
  q.b1 = (1.0 - c) / a0;
  q.b2 = q.b0;
  q.a1 = -2.0 * c / a0;
  q.a2 = (1.0 - alpha) / a0;
  return q;
}

Biquad highpass(double f) {
  const double w = TWO_PI * f / FS;
  const double alpha = det_sin(w) / (2.0 * 0.70710678118654752);
  const double c = det_cos(w);
  const double a0 = 1.0 + alpha;
  Biquad q;
  q.b0 = (1.0 + c) / 2.0 / a0;
  q.b1 = -(1.0 + c) / a0;
  q.b2 = q.b0;
  q.a1 = -2.0 * c / a0;
  q.a2 = (1.0 - alpha) / a0;
  return q;
}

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

struct KnockBand {
  double freq[MODES];
  double tau_ms[MODES];
  double amp[MODES];
};

// Block and head modes per band; the upper modes gain weight and every decay
// shortens as the firing gets harder.
constexpr KnockBand knock_bands[3] = {
    {{640, 1080, 1560, 2150, 2900}, {8.0, 6.0, 4.5, 3.0, 2.0}, {0.8, 1.0, 0.8, 0.5, 0.25}},
    {{700, 1180, 1720, 2400, 3300}, {6.0, 4.5, 3.4, 2.4, 1.6}, {0.55, 0.9, 0.95, 0.75, 0.45}},
    {{760, 1290, 1900, 2650, 3700}, {4.2, 3.2, 2.4, 1.7, 1.2}, {0.35, 0.75, 1.0, 0.95, 0.7}},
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
    Biquad q = resonance(b.freq[m] * rng.vary(0.03), b.tau_ms[m] * rng.vary(0.1));
    const double amp = b.amp[m] * rng.vary(0.15);
    for (int n = 0; n < length; ++n) {
      out[static_cast<size_t>(n)] += amp * q.run(excite[static_cast<size_t>(n)]);
    }
  }
  return out;
}

struct PulseBand {
  double tau_ms;      // time constant of the gamma pulse, which peaks at 2 tau
  double onset_ms;    // when the pulse leaves the valve, after the firing
  double direct;      // weight of the pulse heard straight from the pipe end
  double amp[4];      // weights of the 85, 255, 425, 595 Hz pipe modes
  double decay_ms[4];
};

constexpr double pipe_modes[4] = {85.0, 255.0, 425.0, 595.0};

// The pulse leaves after the knock has struck, so the layers' peaks fall
// apart in time and leave headroom.
constexpr PulseBand pulse_bands[3] = {
    {1.6, 2.5, 0.7, {1.0, 0.45, 0.22, 0.1}, {6.0, 5.0, 3.5, 2.5}},
    {1.2, 2.2, 0.8, {0.9, 0.6, 0.35, 0.2}, {4.0, 3.4, 2.5, 1.8}},
    {0.85, 1.5, 0.9, {0.8, 0.7, 0.5, 0.35}, {2.6, 2.2, 1.7, 1.3}},
};

// (t/tau)^2 e^(-t/tau), scaled to peak 1 at t = 2 tau.
double gamma_pulse(double t, double tau) {
  if (t <= 0.0) return 0.0;
  const double x = t / tau;
  return x * x * det_exp(-x) * (7.38905609893065 / 4.0);
}

std::vector<double> make_pulse(int band, int length, Rng& rng) {
  const PulseBand& b = pulse_bands[band];
  const double ms = FS / 1000.0;
  const double tau = b.tau_ms * rng.vary(0.15) * ms;
  const double onset = b.onset_ms * rng.vary(0.2) * ms;
  // The blow-down pulse is followed by a weaker, wider one as the piston
  // pushes the rest of the gas out; its delay and strength vary from firing
  // to firing, which is most of what tells two thumps apart.
  const double tau2 = tau * (1.25 + 0.15 * rng.uniform());
  const double onset2 = onset + tau * (2.5 + 0.7 * rng.uniform());
  const double amp2 = 0.4 + 0.15 * rng.uniform();
  // Turbulence riding on the pulse.
  Biquad turbulence = lowpass(500.0 * rng.vary(0.15));
  std::vector<double> flow(static_cast<size_t>(length), 0.0);
  for (int n = 0; n < length; ++n) {
    const double p = gamma_pulse(n - onset, tau) + amp2 * gamma_pulse(n - onset2, tau2);
    flow[static_cast<size_t>(n)] = p * (1.0 + 0.9 * turbulence.run(rng.gauss()));
  }
  // Radiated pressure follows the rate of change of the flow.
  std::vector<double> drive(static_cast<size_t>(length), 0.0);
  for (int n = 1; n < length; ++n) {
    drive[static_cast<size_t>(n)] = flow[static_cast<size_t>(n)] - flow[static_cast<size_t>(n - 1)];
  }
  std::vector<double> out(static_cast<size_t>(length), 0.0);
  const double direct = b.direct * rng.vary(0.2);
  for (int n = 0; n < length; ++n) out[static_cast<size_t>(n)] = direct * drive[static_cast<size_t>(n)];
  for (int m = 0; m < 4; ++m) {
    Biquad q = resonance(pipe_modes[m] * rng.vary(0.06), b.decay_ms[m] * rng.vary(0.15));
    const double amp = b.amp[m] * rng.vary(0.35);
    for (int n = 0; n < length; ++n) {
      out[static_cast<size_t>(n)] += amp * q.run(drive[static_cast<size_t>(n)]);
    }
  }
  return out;
}

struct RaspBand {
  double low_hz, high_hz;  // band edges of the noise
  double rise_ms;          // envelope peak, after its onset
  double onset_ms;
  double flutter_hz;       // gas-puff rate of the envelope
};

constexpr RaspBand rasp_bands[3] = {
    {1000, 3800, 3.2, 2.0, 150},
    {1200, 4500, 2.3, 1.8, 190},
    {1450, 5200, 1.5, 1.6, 240},
};

std::vector<double> make_rasp(int band, int length, Rng& rng) {
  const RaspBand& b = rasp_bands[band];
  Biquad hp = highpass(b.low_hz * rng.vary(0.05));
  Biquad lp = lowpass(b.high_hz * rng.vary(0.05));
  const double rise = b.rise_ms * rng.vary(0.1) * (FS / 1000.0);
  const double onset = b.onset_ms * rng.vary(0.2) * (FS / 1000.0);
  const double flutter = TWO_PI * b.flutter_hz * rng.vary(0.15) / FS;
  const double phase = PI * rng.uniform();
  const double depth = 0.45 * rng.vary(0.2);
  std::vector<double> out(static_cast<size_t>(length), 0.0);
  for (int n = 0; n < length; ++n) {
    const double noise = lp.run(hp.run(rng.gauss()));
    const double t = (n - onset) / rise;
    const double env = t > 0.0 ? t * det_exp(1.0 - t) : 0.0;
    out[static_cast<size_t>(n)] = noise * env * (1.0 + depth * det_sin(flutter * n + phase));
  }
  return out;
}

struct BankRecipe {
  const char* name;
  int length;
  int layer;        // 0 K, 1 BODY, 2 BARK
  int band;         // 0 low, 1 med, 2 high
  int fade_in;      // samples
  int fade_out;     // samples
  double level;     // RMS of a grain, full scale 1.0 (= 127)
};

// Levels sized from rendered peaks (see the top of this file). The fades
// take about 2 ms, 3 ms for the pulse, whose 85 Hz pipe wave is still
// swinging slowly when its shorter grains end.
constexpr BankRecipe bank_recipes[9] = {
    {"halvik_engine_k_low", 352, 0, 0, 3, 24, 0.075},
    {"halvik_engine_k_med", 259, 0, 1, 3, 24, 0.075},
    {"halvik_engine_k_high", 173, 0, 2, 3, 24, 0.075},
    {"halvik_exhaust_body_low", 353, 1, 0, 12, 36, 0.09},
    {"halvik_exhaust_body_med", 225, 1, 1, 12, 36, 0.09},
    {"halvik_exhaust_body_high", 150, 1, 2, 12, 36, 0.09},
    {"halvik_exhaust_bark_low", 353, 2, 0, 6, 24, 0.05},
    {"halvik_exhaust_bark_med", 225, 2, 1, 6, 24, 0.05},
    {"halvik_exhaust_bark_high", 150, 2, 2, 6, 24, 0.05},
};

// Fades, DC removal, level and rounding to 8 bits; returns the int8 values.
std::vector<int> finish(std::vector<double> x, const BankRecipe& recipe, Rng& rng) {
  const int n_total = recipe.length;
  std::vector<double> w(static_cast<size_t>(n_total), 1.0);
  for (int n = 0; n < recipe.fade_in; ++n) w[static_cast<size_t>(n)] = smooth(static_cast<double>(n) / recipe.fade_in);
  for (int j = 0; j < recipe.fade_out; ++j) w[static_cast<size_t>(n_total - 1 - j)] = smooth(static_cast<double>(j) / recipe.fade_out);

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
  // Level variation of up to +-1 dB: 10^(v/20) by its series.
  const double level = recipe.level * det_exp(rng.uniform() * (LN10 / 20.0));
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
    case 0: x = make_knock(recipe.band, recipe.length, rng); break;
    case 1: x = make_pulse(recipe.band, recipe.length, rng); break;
    default: x = make_rasp(recipe.band, recipe.length, rng); break;
  }
  return finish(x, recipe, rng);
}

void append(std::string& out, const char* fmt, auto... args) {
  char buf[256];
  const int n = std::snprintf(buf, sizeof buf, fmt, args...);
  out.append(buf, static_cast<size_t>(n));
}

}  // namespace

std::string grains_source() {
  std::string out;
  out +=
      "// The nine grain banks of the Halvik 9273 engine sound: 64 grains each of\n"
      "// signed 8-bit samples at 12000 per second, every byte stored XORed with\n"
      "// GRAIN_KEY.\n"
      "//\n"
      "// Generated by tools/grains/make_grains from the recipe in\n"
      "// tools/grains/grain_design.cpp. Do not edit; change the recipe and run\n"
      "//   cmake --build <build dir> --target regenerate_grains\n"
      "#include \"engine_banks.h\"\n";
  for (const BankRecipe& recipe : bank_recipes) {
    for (int k = 0; k < GRAINS_PER_BANK; ++k) {
      const std::vector<int> v = make_grain(recipe, k);
      append(out, "\nconst uint8_t %s_%d[%d] = {\n", recipe.name, k, recipe.length);
      for (int n = 0; n < recipe.length; ++n) {
        const unsigned stored = static_cast<uint8_t>(static_cast<int8_t>(v[static_cast<size_t>(n)])) ^ GRAIN_KEY;
        append(out, "%s0x%02x,", n % 16 == 0 ? "    " : " ", stored);
        if (n % 16 == 15 || n == recipe.length - 1) out += '\n';
      }
      out += "};\n";
    }
  }
  for (const BankRecipe& recipe : bank_recipes) {
    append(out, "\nextern const GrainBank %s = {\n", recipe.name);
    for (int k = 0; k < GRAINS_PER_BANK; ++k) append(out, "    {%s_%d, %d},\n", recipe.name, k, recipe.length);
    out += "};\n";
  }
  return out;
}
