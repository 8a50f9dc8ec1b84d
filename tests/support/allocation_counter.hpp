#pragma once
// Counts the allocations the calling thread makes through the global
// operator new while a `CountedAllocations` lives on it. A test program that
// uses it lists allocation_counter.cpp among its sources (the replaced
// operator new must be linked exactly once per program).

#include <cstdint>

namespace corvanta::testing {

class CountedAllocations {
 public:
  CountedAllocations();
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;
  // Allocations made on this thread since construction.
  uint64_t count() const;

 private:
  uint64_t start_;
};

}  // namespace corvanta::testing
