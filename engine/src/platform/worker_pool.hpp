// The process-wide worker pool: one oneTBB arena, made on first use and kept for the process.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

namespace kvd {

// The pool's size: KORVELAN_NUM_THREADS when it holds a positive integer, else the number of
// logical processors.
std::size_t pool_size();

// The process-wide arena.
tbb::task_arena& process_arena();

// Runs f(0) ... f(n - 1) in `arena` and returns their results, result i at position i. The calling
// thread blocks until every index is done; an exception thrown by one task reaches the caller once
// the running tasks have finished, and the partial results are dropped.
template <class F>
auto parallel_map_in(tbb::task_arena& arena, std::size_t n, F&& f)
    -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  std::vector<std::optional<R>> slots(n);
  arena.execute([&] {
    tbb::parallel_for(std::size_t{0}, n, [&](std::size_t i) { slots[i].emplace(f(i)); });
  });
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
