#include "test_support/failing_allocation.hpp"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <utility>

#include "platform/failure.hpp"

namespace kvd::test_support {
namespace {

// The executable's own thread_local: static, made with the thread.
thread_local std::optional<AllocationFailure> next_here;

std::atomic<bool> armed_elsewhere{false};
std::atomic<std::size_t> made_elsewhere{0};
std::size_t failing_elsewhere = 0;
pthread_t arming_thread;

}  // namespace

void fail_next_allocation(AllocationFailure failure) { next_here = failure; }

void fail_allocation_elsewhere(std::size_t k) {
  arming_thread = pthread_self();
  failing_elsewhere = k;
  made_elsewhere.store(0);
  armed_elsewhere.store(true);
}

std::size_t stop_failing_allocations() {
  next_here.reset();
  armed_elsewhere.store(false);
  return made_elsewhere.load();
}

// Throws when the allocation is the one chosen to fail.
void check_allocation() {
  if (const std::optional<AllocationFailure> failure = std::exchange(next_here, std::nullopt)) {
    if (*failure == AllocationFailure::Internal) fail("allocation failed on purpose");
    throw std::bad_alloc();
  }
  if (armed_elsewhere.load(std::memory_order_relaxed) &&
      !pthread_equal(pthread_self(), arming_thread) &&
      made_elsewhere.fetch_add(1) == failing_elsewhere) {
    throw std::bad_alloc();
  }
}

}  // namespace kvd::test_support

void* operator new(std::size_t size) {
  kvd::test_support::check_allocation();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Every other unaligned form is replaced too, so that each allocation and its release meet in
// malloc and free even where a sanitizer's runtime supplies the forms left alone.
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
