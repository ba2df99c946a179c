// SPDX-License-Identifier: MIT
// The importer's lag searches: where a stretch of a layer matches its band's
// average cycle best (the grains' alignment, import_grains.cpp), where a
// firing matches the average onset and how far the treble repeats one
// firing on (import_events.cpp). They are the inner loops of the import, so
// their lags are summed side by side. Private to profile/.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

// The sums a lag's match is made of, sum x[lag + j] t[j] and, where SQUARES,
// sum x[lag + j]^2, over every step-th j below n. Eight lags from `first`
// are summed side by side, two to a vector, each lag's sums in the order of
// j as one lag's alone would be: the lags do not wait on each other's
// additions. A signal matched against itself later (x and t the same) may
// have its squares from running sums, and asks for none (xx unused).
using ImportPair = double __attribute__((vector_size(16)));

template <bool SQUARES = true>
inline void import_lag_sums_8(const double* x, const double* t, size_t n, size_t step, std::ptrdiff_t first,
                              double xy[8], double xx[8]) {
  ImportPair xy01 = {}, xy23 = {}, xy45 = {}, xy67 = {}, xx01 = {}, xx23 = {}, xx45 = {}, xx67 = {};
  auto add = [](const double* at, ImportPair a, ImportPair& sxy, ImportPair& sxx) {
    ImportPair v;
    std::memcpy(&v, at, sizeof v);
    sxy += v * a;
    if constexpr (SQUARES) sxx += v * v;
  };
  for (size_t j = 0; j < n; j += step) {
    const double* at = x + first + static_cast<std::ptrdiff_t>(j);
    const ImportPair a = {t[j], t[j]};
    add(at, a, xy01, xx01);
    add(at + 2, a, xy23, xx23);
    add(at + 4, a, xy45, xx45);
    add(at + 6, a, xy67, xx67);
  }
  const ImportPair sums[8] = {xy01, xy23, xy45, xy67, xx01, xx23, xx45, xx67};
  for (int k = 0; k < 4; ++k) {
    xy[2 * k] = sums[k][0];
    xy[2 * k + 1] = sums[k][1];
    if constexpr (SQUARES) {
      xx[2 * k] = sums[4 + k][0];
      xx[2 * k + 1] = sums[4 + k][1];
    }
  }
}

// The same for one lag.
template <bool SQUARES = true>
inline void import_lag_sums_1(const double* x, const double* t, size_t n, size_t step, std::ptrdiff_t lag, double* xy,
                              double* xx) {
  *xy = 0.0;
  if constexpr (SQUARES) *xx = 0.0;
  for (size_t j = 0; j < n; j += step) {
    const double v = x[lag + static_cast<std::ptrdiff_t>(j)];
    *xy += v * t[j];
    if constexpr (SQUARES) *xx += v * v;
  }
}

// The sums of `count` lags from `first` (at most 8): eight side by side, fewer
// one at a time.
template <bool SQUARES = true>
inline void import_lag_sums(const double* x, const double* t, size_t n, size_t step, std::ptrdiff_t first,
                            size_t count, double xy[8], double xx[8]) {
  if (count == 8) {
    import_lag_sums_8<SQUARES>(x, t, n, step, first, xy, xx);
    return;
  }
  for (size_t l = 0; l < count; ++l) {
    const std::ptrdiff_t lag = first + static_cast<std::ptrdiff_t>(l);
    import_lag_sums_1<SQUARES>(x, t, n, step, lag, xy + l, SQUARES ? xx + l : nullptr);
  }
}

// The lag from -reach to reach at which x matches `average` best: the
// correlation over every step-th sample, sum x[lag + j] average[j] over the
// root of sum x[lag + j]^2 (the first of equal ones). The stretch the lags
// reach is read into doubles once (exactly: every float is a double), not
// at every lag.
inline int import_best_lag(const float* x, const std::vector<double>& average, int step, int reach) {
  constexpr int LAGS = 8;
  const std::vector<double> near(x - reach, x + reach + static_cast<std::ptrdiff_t>(average.size()));
  const double* at = near.data() + reach;
  int best = 0;
  double best_score = -1e300;
  for (int first = -reach; first <= reach; first += LAGS) {
    double xy[LAGS], xx[LAGS];
    const int lags = std::min(LAGS, reach + 1 - first);
    import_lag_sums(at, average.data(), average.size(), static_cast<size_t>(step), first, static_cast<size_t>(lags), xy,
                    xx);
    for (int l = 0; l < lags; ++l) {
      const double score = xx[l] > 0.0 ? xy[l] / std::sqrt(xx[l]) : -1.0;
      if (score > best_score) {
        best_score = score;
        best = first + l;
      }
    }
  }
  return best;
}
