// The process-wide worker pool: one oneTBB arena, made on first use and kept for the process.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kvd {

// The pool's size: KORVELAN_NUM_THREADS when it holds a positive integer, else the number of
// logical processors.
std::size_t pool_size();

// The process-wide arena.
tbb::task_arena& process_arena();

namespace detail {

// ThreadSanitizer cannot see the hand-offs inside oneTBB (an uninstrumented library), so a
// ThreadSanitizer build states them: what the caller did before the loop happens before every
// task, and every task happens before the caller goes on. Nothing orders the tasks among
// themselves. Other builds compile these away.
#if defined(__SANITIZE_THREAD__)
inline void handoff_release(const void* sync) { __tsan_release(const_cast<void*>(sync)); }
inline void handoff_acquire(const void* sync) { __tsan_acquire(const_cast<void*>(sync)); }
#else
inline void handoff_release(const void*) {}
inline void handoff_acquire(const void*) {}
#endif

struct ReleaseOnExit {
  const void* sync;
  ~ReleaseOnExit() { handoff_release(sync); }
};
struct AcquireOnExit {
  const void* sync;
  ~AcquireOnExit() { handoff_acquire(sync); }
};

// A task body that starts by taking over the caller's work and ends (also by an exception) by
// handing its own back at `end`. Its own address is the starting point, so that nothing is read
// before the hand-off.
template <class Body>
struct HandedOffTask {
  Body body;
  char end = 0;
  void operator()(std::size_t i) const {
    handoff_acquire(this);
    const ReleaseOnExit done{&end};
    body(i);
  }
};

}  // namespace detail

// Runs f(0) ... f(n - 1) in `arena` and returns their results, result i at position i. The calling
// thread blocks until every index is done; an exception thrown by one task reaches the caller once
// the running tasks have finished, and the partial results are dropped.
template <class F>
auto parallel_map_in(tbb::task_arena& arena, std::size_t n, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  std::vector<std::optional<R>> slots(n);
  const detail::HandedOffTask task{[&](std::size_t i) { slots[i].emplace(f(i)); }};
  {
    const detail::AcquireOnExit joined{&task.end};  // also when a task threw
    detail::handoff_release(&task);
    arena.execute([&] { tbb::parallel_for(std::size_t{0}, n, task); });
  }
  std::vector<R> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

// parallel_map_in on the process-wide arena.
template <class F>
auto parallel_map(std::size_t n, F&& f) {
  return parallel_map_in(process_arena(), n, std::forward<F>(f));
}

}  // namespace kvd
