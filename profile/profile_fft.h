// SPDX-License-Identifier: MIT
// The FFT pieces the files of the profile library share: FFTW transforms
// that own their buffers and plans, the Hann window, and the one lock around
// FFTW's planner (plans may run on any thread; making and freeing them may
// not). Private to profile/.
#pragma once

#include <fftw3.h>

#include <cmath>
#include <cstddef>
#include <mutex>
#include <numbers>

std::mutex& profile_fft_planner_lock();

// A real-to-complex transform of size n: fill in(), run(), read norm(k).
class RealFft {
 public:
  explicit RealFft(size_t n) {
    in_ = fftw_alloc_real(n);
    out_ = fftw_alloc_complex(n / 2 + 1);
    std::lock_guard<std::mutex> lock(profile_fft_planner_lock());
    plan_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), in_, out_, FFTW_ESTIMATE);
  }
  ~RealFft() {
    {
      std::lock_guard<std::mutex> lock(profile_fft_planner_lock());
      fftw_destroy_plan(plan_);
    }
    fftw_free(in_);
    fftw_free(out_);
  }
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  double* in() { return in_; }
  void run() { fftw_execute(plan_); }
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
    std::lock_guard<std::mutex> lock(profile_fft_planner_lock());
    plan_ = fftw_plan_dft_1d(static_cast<int>(n), buf_, buf_, sign, FFTW_ESTIMATE);
  }
  ~ComplexFft() {
    {
      std::lock_guard<std::mutex> lock(profile_fft_planner_lock());
      fftw_destroy_plan(plan_);
    }
    fftw_free(buf_);
  }
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  fftw_complex* buf() { return buf_; }
  void run() { fftw_execute(plan_); }

 private:
  fftw_complex* buf_;
  fftw_plan plan_;
};

// Weight i of an n-point (symmetric) Hann window.
inline double hann(size_t i, size_t n) {
  if (n < 2) return 1.0;
  return 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
}
