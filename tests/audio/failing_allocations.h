// SPDX-License-Identifier: MIT
// Allocation failure on demand, for the one test that needs memory to run
// out. Linking failing_allocations.cpp replaces the program's global operator
// new and delete with plain malloc and free; while a FailingAllocations
// object lives on a thread, every throwing operator new on that thread throws
// std::bad_alloc. The nothrow forms never fail.
#pragma once

struct FailingAllocations {
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};
