#include "platform/once.hpp"

#include <sched.h>

#include "platform/at_fork.hpp"

namespace kvd {

bool ForkSafeOnce::claim() {
  const std::uint64_t mine = kBegun + fork_generation();
  for (std::uint64_t s = state_.load(std::memory_order_acquire);;) {
    if (s == kDone) return false;
    // Undone (kUndone is no process's mark), or begun in an ancestor: the thread that began it
    // is not in this process.
    if (s != mine) {
      if (state_.compare_exchange_weak(s, mine, std::memory_order_acquire)) return true;
      continue;
    }
    // Begun by another thread of this process: set-ups take microseconds.
    sched_yield();
    s = state_.load(std::memory_order_acquire);
  }
}

}  // namespace kvd
