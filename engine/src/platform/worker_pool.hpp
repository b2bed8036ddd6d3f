// Worker pools that own their threads, the process-wide pool, and parallel_map, which hands an
// index range to that pool's workers while the calling thread waits.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kvd {

// The processors the calling thread may run on (its affinity mask), else the logical
// processors; at least 1.
std::size_t available_processors();

// The process pool's size: KORVELAN_NUM_THREADS when it holds a positive integer of at most six
// digits, else available_processors().
std::size_t pool_size();

// Starts a thread that runs body(arg) and that nobody joins; throws when the system refuses one.
using ThreadStarter = void (*)(void (*body)(void* arg), void* arg);
void start_detached_thread(void (*body)(void* arg), void* arg);

namespace detail {

// One index of a map, type-erased: item(context, i).
struct MapItems {
  void (*item)(void* context, std::size_t i);
  void* context;
};

}  // namespace detail

// A pool of at most `max_workers` threads of its own. They are started as maps need them, never
// more than the largest map so far has items. No more of them take part in a map at once than
// there are processors; those that did watch for the next map for a moment, the others sleep
// until a map has a place for them. A fork leaves the child a pool with no workers, whose next
// map starts its own. One map runs at a time; a map from a second thread waits for the first.
class WorkerPool {
 public:
  // `start` starts each worker thread (tests pass one that refuses).
  explicit WorkerPool(std::size_t max_workers, ThreadStarter start = start_detached_thread);
  // Stops the workers and waits until they have left. No map may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t max_workers() const { return max_workers_; }
  // The workers started in this process and still there.
  std::size_t workers() const;

  // Runs f(0) ... f(n - 1) on the workers and returns their results, result i at position i.
  // Each index runs exactly once, alone or within a run of consecutive indices; the calling
  // thread runs none and blocks until all are done, unless no worker can be started at all: then
  // it runs them itself. An exception thrown by f reaches the caller once the running items have
  // finished (no further ones start), and the partial results are dropped. Not for use from
  // inside an item.
  template <class F>
  auto map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    if (n == 0) return {};
    std::vector<std::optional<R>> slots(n);
    auto item = [&](std::size_t i) { slots[i].emplace(f(i)); };
    using Item = decltype(item);
    run(n, {[](void* context, std::size_t i) { (*static_cast<Item*>(context))(i); }, &item});
    std::vector<R> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
  }

 private:
  struct Core;
  friend struct ForkHandlers;

  void run(std::size_t n, detail::MapItems items);

  std::size_t max_workers_;
  ThreadStarter start_;
  Core* core_;
};

// The process-wide pool of pool_size() workers at most, made on first use and kept for the
// process.
WorkerPool& process_pool();

template <class F>
auto parallel_map(std::size_t n, F&& f) {
  return process_pool().map(n, std::forward<F>(f));
}

}  // namespace kvd
