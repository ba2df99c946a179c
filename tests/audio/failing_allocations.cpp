// SPDX-License-Identifier: MIT
// The replacements live in a file of their own so that the compiler never
// inlines them into a caller, where it would take free() after operator new
// for a mismatch.
#include "failing_allocations.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

thread_local bool fail_allocations = false;

void* allocate(std::size_t size) { return std::malloc(size != 0 ? size : 1); }

}  // namespace

FailingAllocations::FailingAllocations() { fail_allocations = true; }
FailingAllocations::~FailingAllocations() { fail_allocations = false; }

void* operator new(std::size_t size) {
  void* memory = fail_allocations ? nullptr : allocate(size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
