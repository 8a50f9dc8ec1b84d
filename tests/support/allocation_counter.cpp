#include "tests/support/allocation_counter.hpp"

#include <cstdlib>
#include <new>

// The replaced operator new pairs with the replaced delete below; gcc reads
// an inlined free() of a matching delete as a mismatch with the library's new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
// Per thread: other threads of the program (GTK's, the engine's workers)
// allocate as they please and are not counted.
thread_local uint64_t t_allocations = 0;
thread_local int t_counting = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (t_counting > 0) ++t_allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (t_counting > 0) ++t_allocations;
  return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace corvanta::testing {

CountedAllocations::CountedAllocations() : start_(t_allocations) { ++t_counting; }
CountedAllocations::~CountedAllocations() { --t_counting; }
uint64_t CountedAllocations::count() const { return t_allocations - start_; }

}  // namespace corvanta::testing
