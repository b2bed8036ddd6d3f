// One-time set-ups that a fork cannot catch half-way.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace kvd {

// Runs a set-up once for the process. A thread that finds another thread of its process inside the
// set-up waits for it; a process that finds the set-up begun in an ancestor (by a thread that a
// fork left behind) runs it again itself, whatever its process id. A set-up that throws is left
// undone, for the next caller to try again. Constant-initialised, so it needs no guard of its own.
class ForkSafeOnce {
 public:
  constexpr ForkSafeOnce() = default;
  ForkSafeOnce(const ForkSafeOnce&) = delete;
  ForkSafeOnce& operator=(const ForkSafeOnce&) = delete;

  template <class F>
  void run(F&& set_up) {
    if (state_.load(std::memory_order_acquire) == kDone) return;
    if (!claim()) return;
    try {
      std::forward<F>(set_up)();
    } catch (...) {
      state_.store(kUndone, std::memory_order_release);
      throw;
    }
    state_.store(kDone, std::memory_order_release);
  }

  bool done() const { return state_.load(std::memory_order_acquire) == kDone; }

 private:
  // Undone, done, or begun: kBegun plus the fork generation of the process whose thread is
  // running it, which differs in every descendant of that process.
  static constexpr std::uint64_t kUndone = 0;
  static constexpr std::uint64_t kDone = 1;
  static constexpr std::uint64_t kBegun = 2;

  // True when the calling thread is to run the set-up; false once another has run it.
  bool claim();

  std::atomic<std::uint64_t> state_{kUndone};
};

}  // namespace kvd
