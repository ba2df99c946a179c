// SPDX-License-Identifier: MIT
// The FFT pieces the files of the profile library share: FFTW transforms
// that own their buffers and plans, the Hann window, and the one lock around
// FFTW's planner (plans may run on any thread; making and freeing them may
// not). Private to profile/.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <numbers>
#include <vector>

std::mutex& profile_fft_planner_lock();

// Plans are kept once made, one for each kind (PROFILE_FFT_REAL, or
// FFTW_FORWARD or FFTW_BACKWARD for a complex transform in place) and size:
// making one costs more than running it several times over (its twiddle
// factors), and the analysis asks for the same few sizes again and again.
// Each transform runs its plan on its own buffers, allocated by FFTW and so
// aligned as the plan's were (FFTW's new-array execution): the same
// arithmetic as a plan of its own. A plan no transform uses is let go once
// more than a few such are kept. `in` and `out` are the buffers a new plan
// is made on.
constexpr int PROFILE_FFT_REAL = 0;
fftw_plan profile_fft_plan(int kind, size_t n, double* real_in, fftw_complex* in, fftw_complex* out);
void profile_fft_plan_done(fftw_plan plan);

// The n weights of hann(i, n) below, made once for each n asked for often.
std::shared_ptr<const std::vector<double>> profile_hann_window(size_t n);

// A real-to-complex transform of size n: fill in(), run(), read norm(k).
class RealFft {
 public:
  explicit RealFft(size_t n) {
    in_ = fftw_alloc_real(n);
    out_ = fftw_alloc_complex(n / 2 + 1);
    plan_ = profile_fft_plan(PROFILE_FFT_REAL, n, in_, nullptr, out_);
  }
  ~RealFft() {
    profile_fft_plan_done(plan_);
    fftw_free(in_);
    fftw_free(out_);
  }
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  double* in() { return in_; }
  void run() { fftw_execute_dft_r2c(plan_, in_, out_); }
  double norm(size_t k) const { return out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1]; }

 private:
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
};

// Complex transform of size n in one direction.
class ComplexFft {
 public:
  ComplexFft(size_t n, int sign) {
    buf_ = fftw_alloc_complex(n);
    plan_ = profile_fft_plan(sign, n, nullptr, buf_, buf_);
  }
  ~ComplexFft() {
    profile_fft_plan_done(plan_);
    fftw_free(buf_);
  }
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  fftw_complex* buf() { return buf_; }
  void run() { fftw_execute_dft(plan_, buf_, buf_); }

 private:
  fftw_complex* buf_;
  fftw_plan plan_;
};

// Weight i of an n-point (symmetric) Hann window.
inline double hann(size_t i, size_t n) {
  if (n < 2) return 1.0;
  return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
}
