#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long g_allocations = 0;
}

namespace dsp_test {
long Allocations() noexcept { return g_allocations; }
}  // namespace dsp_test

// In a file of their own, so that the compiler never sees a pairing of
// these operators with the C library's functions as a mismatch.
void* operator new(std::size_t size) {
  ++g_allocations;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
