// SPDX-License-Identifier: MIT
// wait_until: the tests' one bounded wait on a condition, the C++ side of
// toolkit.wait_for.
#pragma once

#include <chrono>
#include <thread>

namespace test_support {

// Checks `done` every 2 ms until it holds or `limit` has passed; returns
// whether it held.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::milliseconds limit) {
  const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace test_support
