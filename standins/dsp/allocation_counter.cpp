#include "allocation_counter.h"

#include <cstdlib>
#include <new>

namespace {
thread_local long g_allocations = 0;
}

namespace dsp_test {
long Allocations() noexcept { return g_allocations; }
}  // namespace dsp_test

namespace {
void* Allocate(std::size_t size) noexcept {
  ++g_allocations;
  return std::malloc(size != 0 ? size : 1);
}
}  // namespace

// In a file of their own, so that the compiler never sees a pairing of
// these operators with the C library's functions as a mismatch. Every
// unaligned form is replaced, so that no allocation pairs one of these with
// a sanitizer's or the C++ library's own operator.
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
