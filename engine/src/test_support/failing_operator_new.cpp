// The test executable's global operator new, which fails when the failing-allocation helpers say
// so; every form allocates with malloc (the real one, not the wrapped), so that each allocation
// and its release meet in malloc and free even where a sanitizer's runtime supplies the forms
// left alone.
#include <cstdlib>
#include <new>

#include "test_support/failing_allocation.hpp"

extern "C" void* __real_malloc(std::size_t size);

void* operator new(std::size_t size) {
  if (kvd::test_support::allocation_fails()) throw std::bad_alloc();
  if (void* p = __real_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
// The forms above allocate with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop
