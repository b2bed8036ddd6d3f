// The process-wide worker pool: one oneTBB arena, made on first use and kept for the process, and
// parallel_map, which hands an index range to the arena's workers while the calling thread waits.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <vector>

#include <tbb/task_arena.h>

namespace kvd {

// The pool's size: KORVELAN_NUM_THREADS when it holds a positive integer, else the number of
// logical processors.
std::size_t pool_size();

// The process-wide arena: pool_size() worker slots, none kept for the calling thread, which only
// hands work over and waits.
tbb::task_arena& process_arena();

namespace detail {

// One index of a map, type-erased: item(context, i).
struct MapItems {
  void (*item)(void* context, std::size_t i);
  void* context;
};

// Runs items.item for 0 .. n - 1 on the workers, in chunks of consecutive indices, and returns
// once every index is done or, after a failure, once the running items have finished; the first
// failure is then rethrown. The calling thread runs none of the items.
void run_on_workers(std::size_t n, MapItems items);

}  // namespace detail

// Runs f(0) ... f(n - 1) on the workers of the process-wide arena and returns their results,
// result i at position i. Each index runs exactly once, alone or within a run of consecutive
// indices; the calling thread runs none and blocks until all are done. An exception thrown by f
// reaches the caller once the running items have finished (no further ones start), and the partial
// results are dropped. Not for use from inside an item.
template <class F>
auto parallel_map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  using R = std::invoke_result_t<F&, std::size_t>;
  if (n == 0) return {};
  std::vector<std::optional<R>> slots(n);
  auto item = [&](std::size_t i) { slots[i].emplace(f(i)); };
  using Item = decltype(item);
  detail::run_on_workers(
      n, {[](void* context, std::size_t i) { (*static_cast<Item*>(context))(i); }, &item});
  std::vector<R> out;
  out.reserve(n);
  for (auto& s : slots) out.push_back(std::move(*s));
  return out;
}

}  // namespace kvd
