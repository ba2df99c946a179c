// SPDX-License-Identifier: MIT
// The grain banks measured as sound: clean ends, no DC, 64 distinct grains of
// even level per bank, and the spectral character of each layer and band.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "engine_banks.h"

namespace {

const auto& layer_names = engine_layer_names;
const auto& band_names = engine_band_names;

// A grain as the mixer reads it.
std::vector<double> samples(const GrainRef& g) {
  std::vector<double> s(g.length);
  for (int i = 0; i < g.length; ++i) {
    s[static_cast<size_t>(i)] = static_cast<int8_t>(static_cast<uint8_t>(g.data[i] ^ GRAIN_KEY)) / 127.0;
  }
  return s;
}

double rms(const std::vector<double>& s) {
  double e = 0.0;
  for (double v : s) e += v * v;
  return std::sqrt(e / static_cast<double>(s.size()));
}

constexpr int FFT_SIZE = 512;  // longer than every grain, so no grain is cut
constexpr double BIN_HZ = 12000.0 / FFT_SIZE;

void fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * std::numbers::pi / static_cast<double>(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0, 0.0);
      for (size_t k = 0; k < len / 2; ++k) {
        const std::complex<double> u = a[i + k];
        const std::complex<double> v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
        w *= wl;
      }
    }
  }
}

// Power spectrum (bins 1..size/2-1) averaged over the 64 grains of a bank:
// the bank's spectral shape, with the chance detail of each draw smoothed out.
std::vector<double> bank_spectrum(const GrainRef* bank, int size = FFT_SIZE) {
  std::vector<double> p(static_cast<size_t>(size / 2), 0.0);
  for (int k = 0; k < GRAINS_PER_BANK; ++k) {
    const std::vector<double> s = samples(bank[k]);
    std::vector<std::complex<double>> a(static_cast<size_t>(size));
    for (size_t i = 0; i < s.size(); ++i) a[i] = s[i];
    fft(a);
    for (int b = 1; b < size / 2; ++b) p[static_cast<size_t>(b)] += std::norm(a[static_cast<size_t>(b)]);
  }
  return p;
}

double centroid_hz(const std::vector<double>& p) {
  double num = 0.0, den = 0.0;
  for (size_t b = 1; b < p.size(); ++b) {
    num += static_cast<double>(b) * BIN_HZ * p[b];
    den += p[b];
  }
  return num / den;
}

// Geometric over arithmetic mean of the power: 1 for white noise, near 0 for
// a spectrum made of a few peaks.
double flatness(const std::vector<double>& p) {
  double log_sum = 0.0, sum = 0.0;
  for (size_t b = 1; b < p.size(); ++b) {
    log_sum += std::log(p[b] + 1e-30);
    sum += p[b];
  }
  const double n = static_cast<double>(p.size() - 1);
  return std::exp(log_sum / n) / (sum / n);
}

double power_fraction(const std::vector<double>& p, double lo_hz, double hi_hz) {
  double in = 0.0, all = 0.0;
  for (size_t b = 1; b < p.size(); ++b) {
    const double f = static_cast<double>(b) * BIN_HZ;
    if (f >= lo_hz && f <= hi_hz) in += p[b];
    all += p[b];
  }
  return in / all;
}

TEST(GrainBanks, EveryGrainStartsAndEndsInSilenceAndCarriesNoDc) {
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const GrainRef& g = engine_banks[layer][band][k];
        SCOPED_TRACE(::testing::Message() << layer_names[layer] << " " << band_names[band] << " grain " << k);
        ASSERT_EQ(g.length, ENGINE_DEFAULT_GRAIN_LENGTH[layer][band]);
        const std::vector<double> s = samples(g);
        double peak = 0.0, mean = 0.0, tail_peak = 0.0;
        for (size_t i = 0; i < s.size(); ++i) {
          peak = std::max(peak, std::fabs(s[i]));
          mean += s[i];
          // The last millisecond: what a cut at the grain's end would click with.
          if (i + 12 >= s.size()) tail_peak = std::max(tail_peak, std::fabs(s[i]));
        }
        mean /= static_cast<double>(s.size());
        EXPECT_LE(std::fabs(s.front()), 1.0 / 127.0);
        EXPECT_LE(std::fabs(s.back()), 1.0 / 127.0);
        EXPECT_LE(tail_peak, 0.1 * peak);
        // DC at least 40 dB below the grain's level.
        EXPECT_LE(std::fabs(mean), 0.01 * rms(s));
      }
    }
  }
}

TEST(GrainBanks, GrainsOfABankAreDistinctVariationsAtAnEvenLevel) {
  std::printf("%-5s %-5s %11s %11s %15s\n", "layer", "band", "level dBFS", "spread dB", "max |corr|");
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      SCOPED_TRACE(::testing::Message() << layer_names[layer] << " " << band_names[band]);
      const GrainRef* bank = engine_banks[layer][band];
      std::vector<std::vector<double>> g;
      std::vector<double> level;
      double mean_level = 0.0;
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        g.push_back(samples(bank[k]));
        level.push_back(rms(g.back()));
        mean_level += level.back() / GRAINS_PER_BANK;
      }
      double spread = 0.0;
      int widest = 0;
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        const double db = std::fabs(20.0 * std::log10(level[static_cast<size_t>(k)] / mean_level));
        if (db > spread) {
          spread = db;
          widest = k;
        }
      }
      EXPECT_LT(spread, 3.0) << "grain " << widest;
      // A grain that is another scaled by any factor (sign included)
      // correlates with it at 1, or above 0.999 after 8-bit rounding. The
      // variations must stay well clear of that.
      double worst = 0.0;
      int worst_a = 0, worst_b = 0;
      for (int a = 0; a < GRAINS_PER_BANK; ++a) {
        for (int b = a + 1; b < GRAINS_PER_BANK; ++b) {
          const std::vector<double>& x = g[static_cast<size_t>(a)];
          const std::vector<double>& y = g[static_cast<size_t>(b)];
          double xy = 0.0, xx = 0.0, yy = 0.0;
          for (size_t i = 0; i < x.size(); ++i) {
            xy += x[i] * y[i];
            xx += x[i] * x[i];
            yy += y[i] * y[i];
          }
          const double corr = std::fabs(xy) / std::sqrt(xx * yy);
          if (corr > worst) {
            worst = corr;
            worst_a = a;
            worst_b = b;
          }
        }
      }
      EXPECT_LT(worst, 0.98) << "grains " << worst_a << " and " << worst_b;
      std::printf("%-5s %-5s %11.1f %11.2f %15.3f\n", layer_names[layer], band_names[band],
                  20.0 * std::log10(mean_level), spread, worst);
    }
  }
}

TEST(GrainBanks, BrightnessRisesWithBandAndTheRaspIsTheNoisiestLayer) {
  // Where each layer's energy belongs: the knock rings the structure between
  // about 0.5 and 4 kHz, the pulse thumps below a few hundred hertz, the rasp
  // is 1-5 kHz noise.
  const double home_lo[3] = {500.0, 0.0, 900.0};
  const double home_hi[3] = {4000.0, 400.0, 5500.0};
  double centroid[3][3], flat[3][3];
  std::printf("%-5s %-5s %13s %10s %13s\n", "layer", "band", "centroid Hz", "flatness", "energy home");
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      const std::vector<double> p = bank_spectrum(engine_banks[layer][band]);
      centroid[layer][band] = centroid_hz(p);
      flat[layer][band] = flatness(p);
      const double home = power_fraction(p, home_lo[layer], home_hi[layer]);
      std::printf("%-5s %-5s %13.0f %10.3f %13.2f\n", layer_names[layer], band_names[band], centroid[layer][band],
                  flat[layer][band], home);
      EXPECT_GT(home, 0.75) << layer_names[layer] << " " << band_names[band];
    }
  }
  for (int layer = 0; layer < 3; ++layer) {
    std::printf("%-5s flatness %.3f (mean of its bands)\n", layer_names[layer],
                (flat[layer][0] + flat[layer][1] + flat[layer][2]) / 3.0);
    EXPECT_LT(centroid[layer][0], centroid[layer][1]) << layer_names[layer];
    EXPECT_LT(centroid[layer][1], centroid[layer][2]) << layer_names[layer];
  }
  for (int band = 0; band < 3; ++band) {
    EXPECT_GT(centroid[0][band], centroid[1][band]) << "K above BODY, " << band_names[band];
    EXPECT_GT(flat[2][band], flat[0][band]) << "BARK noisier than K, " << band_names[band];
    EXPECT_GT(flat[2][band], flat[1][band]) << "BARK noisier than BODY, " << band_names[band];
  }
}

TEST(GrainBanks, KnockResonancesStayPutAcrossTheBandCrossfades) {
  // Where two bands crossfade both sound at once; if the block and head
  // modes sat at other frequencies in the next band, the timbre would jump
  // there. Every strong resonance (within 12 dB of the strongest) of one K
  // band must have a resonance of the neighbouring band within 3 %.
  constexpr int SIZE = 4096;  // 2.9 Hz bins: resonances a few per cent apart part clearly
  constexpr double HZ = 12000.0 / SIZE;
  // Peaks of the spectrum smoothed over +-15 Hz (the draws' ripple), each
  // the highest point within +-25 Hz.
  auto peaks = [&](const std::vector<double>& raw, double floor_db) {
    std::vector<double> p(raw.size(), 0.0);
    for (size_t b = 5; b + 5 < raw.size(); ++b) {
      for (size_t j = b - 5; j <= b + 5; ++j) p[b] += raw[j] / 11.0;
    }
    const double top = *std::max_element(p.begin(), p.end());
    std::vector<double> f;
    for (size_t b = 9; b + 9 < p.size(); ++b) {
      const double hz = static_cast<double>(b) * HZ;
      if (hz < 500.0 || hz > 4000.0) continue;
      bool local = true;
      for (size_t j = b - 8; j <= b + 8; ++j) local = local && p[b] >= p[j];
      if (local && 10.0 * std::log10(p[b] / top) >= floor_db) f.push_back(hz);
    }
    return f;
  };
  const std::vector<double> spectrum[3] = {bank_spectrum(engine_banks[0][0], SIZE),
                                           bank_spectrum(engine_banks[0][1], SIZE),
                                           bank_spectrum(engine_banks[0][2], SIZE)};
  for (int band = 0; band < 2; ++band) {
    for (int side = 0; side < 2; ++side) {
      const int from = band + side;
      const int to = band + 1 - side;
      const std::vector<double> strong = peaks(spectrum[from], -12.0);
      const std::vector<double> all = peaks(spectrum[to], -30.0);
      ASSERT_FALSE(strong.empty());
      for (double f : strong) {
        double nearest = 1e9;
        for (double g : all) nearest = std::min(nearest, std::fabs(g - f));
        EXPECT_LE(nearest, 0.03 * f) << "K " << band_names[from] << " resonance at " << f << " Hz, nearest in "
                                     << band_names[to] << " " << nearest << " Hz away";
      }
    }
  }
}

}  // namespace
