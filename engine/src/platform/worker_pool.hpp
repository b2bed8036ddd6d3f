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

// Starts a thread that runs body(arg) and that nobody joins, with every asynchronous signal
// blocked for its whole life (the starter's own mask is left as it is), so that the
// application's masks on its own threads decide which of them receives a signal; throws when the
// system refuses one.
using ThreadStarter = void (*)(void* (*body)(void* arg), void* arg);
void start_detached_thread(void* (*body)(void* arg), void* arg);

namespace detail {

struct PoolCore;

// One index of a map, type-erased: item(context, i, slot), false to stop the map.
struct MapItems {
  bool (*item)(void* context, std::size_t i, std::size_t slot);
  void* context;
};

}  // namespace detail

// A pool of at most `max_workers` threads of its own, named kvd-worker-1, kvd-worker-2, ... They
// are started as maps need them, never more than the largest map so far has items. No more of
// them take part in a map at once than there are processors; those that did watch for the next
// map for a moment, the others sleep until a map has a place for them. Each participant of a map
// holds a slot of its own, below participants(n), for the scratch that the map's caller made
// for it before the map. A fork leaves the child a pool with no workers, whose next map starts
// its own. One map runs at a time; a map from a second thread waits for the first.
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
  // The most participants a map of n items has, at least 1: the slots of its participants are
  // 0 ... participants(n) - 1.
  std::size_t participants(std::size_t n) const;

  // Runs f(0) ... f(n - 1) (or f(i, slot), slot being the participant's) on the workers and
  // returns their results, result i at position i. Each index runs exactly once, alone or within
  // a run of consecutive indices; the calling thread runs none and blocks until all are done,
  // unless no worker can be started at all: then it runs them itself, in slot 0. An exception
  // thrown by f reaches the caller once the running items have finished (no further ones start),
  // and the partial results are dropped. Not for use from inside an item.
  template <class F>
  auto map(std::size_t n, F&& f) {
    using R = Result<F>;
    return *gather<R>(n, [&](std::size_t i, std::size_t slot) {
      return std::optional<R>(call(f, i, slot));
    });
  }

  // The same for an f that returns std::optional<R>, which lets an item fail without throwing
  // (a worker may have no memory for the C++ runtime's exception state): an empty result stops
  // the map as an exception does, and try_map returns nothing once the running items finish.
  template <class F>
  auto try_map(std::size_t n, F&& f) {
    using R = typename Result<F>::value_type;
    return gather<R>(n, [&](std::size_t i, std::size_t slot) { return call(f, i, slot); });
  }

 private:
  template <class F>
  using Result = std::conditional_t<std::is_invocable_v<F&, std::size_t, std::size_t>,
                                    std::invoke_result<F&, std::size_t, std::size_t>,
                                    std::invoke_result<F&, std::size_t>>::type;
  template <class F>
  static decltype(auto) call(F& f, std::size_t i, std::size_t slot) {
    if constexpr (std::is_invocable_v<F&, std::size_t, std::size_t>) {
      return f(i, slot);
    } else {
      return f(i);
    }
  }
  // Runs item(i, slot), which returns std::optional<R>, for every index; nothing when an empty
  // result stopped the map.
  template <class R, class Item>
  std::optional<std::vector<R>> gather(std::size_t n, Item&& item) {
    if (n == 0) return std::vector<R>{};
    std::vector<std::optional<R>> results(n);
    auto store = [&](std::size_t i, std::size_t slot) {
      std::optional<R> r = item(i, slot);
      if (!r) return false;
      results[i].emplace(std::move(*r));
      return true;
    };
    using Store = decltype(store);
    if (!run(n, {[](void* context, std::size_t i, std::size_t slot) {
                   return (*static_cast<Store*>(context))(i, slot);
                 },
                 &store})) {
      return std::nullopt;
    }
    std::vector<R> out;
    out.reserve(n);
    for (auto& r : results) out.push_back(std::move(*r));
    return out;
  }
  // False when an item stopped the map.
  bool run(std::size_t n, detail::MapItems items);

  std::size_t max_workers_;
  ThreadStarter start_;
  detail::PoolCore* core_;
};

// The process-wide pool of pool_size() workers at most, made on first use and kept for the
// process.
WorkerPool& process_pool();

template <class F>
auto parallel_map(std::size_t n, F&& f) {
  return process_pool().map(n, std::forward<F>(f));
}

}  // namespace kvd
