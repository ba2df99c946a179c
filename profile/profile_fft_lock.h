// SPDX-License-Identifier: MIT
// The one lock around FFTW's planner, shared by the files of the profile
// library (FFTW's plans may run on any thread; making and freeing them may not).
#pragma once

#include <mutex>

std::mutex& profile_fft_planner_lock();
