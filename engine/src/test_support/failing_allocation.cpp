/*
 * Decides whether the next allocation fails, for the wrapped malloc and aligned_alloc and the
 * test's operator new. Two triggers work side by side: a one-shot flag bound to the thread that
 * set it, and a counter that fails allocation k among those made by every other thread. A test
 * arms a trigger, runs its code, then calls stop_failing_allocations, which disarms both and
 * reports the count. All state is process-wide: atomics for the flags and counter, plain variables
 * for the thread ids and k.
 */
#include "test_support/failing_allocation.hpp"

#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" void* __real_malloc(std::size_t size);
extern "C" void* __real_aligned_alloc(std::size_t alignment, std::size_t size);

namespace kvd::test_support {
namespace {

// Whether the next allocation of one thread fails.
std::atomic<bool> next_here{false};
pthread_t next_here_thread;

std::atomic<bool> armed_elsewhere{false};
std::atomic<std::size_t> made_elsewhere{0};
std::size_t failing_elsewhere = 0;
pthread_t arming_thread;

}  // namespace

void fail_next_allocation() {
  next_here_thread = pthread_self();
  next_here.store(true);
}

void fail_allocation_elsewhere(std::size_t k) {
  arming_thread = pthread_self();
  failing_elsewhere = k;
  // The counter is zeroed before the armed flag is set, so counting starts at 0 for this arming.
  made_elsewhere.store(0);
  armed_elsewhere.store(true);
}

std::size_t stop_failing_allocations() {
  next_here.store(false);
  armed_elsewhere.store(false);
  // The count includes the allocation that was made to fail.
  return made_elsewhere.load();
}

bool allocation_fails() {
  // Only the arming thread can take the one-shot, and the exchange clears the flag so that a
  // single allocation fails.
  if (next_here.load(std::memory_order_relaxed) &&
      pthread_equal(pthread_self(), next_here_thread) && next_here.exchange(false)) {
    return true;
  }
  // Each allocation by another thread takes a number while armed. With k = 2, numbers 0 and 1
  // pass, 2 fails, and 3 onward pass because the counter keeps rising.
  return armed_elsewhere.load(std::memory_order_relaxed) &&
         !pthread_equal(pthread_self(), arming_thread) &&
         made_elsewhere.fetch_add(1) == failing_elsewhere;
}

}  // namespace kvd::test_support

extern "C" void* __wrap_malloc(std::size_t size) {
  // A failure returns null, as malloc does when memory runs out.
  return kvd::test_support::allocation_fails() ? nullptr : __real_malloc(size);
}

extern "C" void* __wrap_aligned_alloc(std::size_t alignment, std::size_t size) {
  return kvd::test_support::allocation_fails() ? nullptr : __real_aligned_alloc(alignment, size);
}
