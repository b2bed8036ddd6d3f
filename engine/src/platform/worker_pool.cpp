#include "platform/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <tbb/global_control.h>

#include "platform/brief_lock.hpp"

namespace kvd {

std::size_t pool_size() {
  if (const char* env = std::getenv("KORVELAN_NUM_THREADS")) {
    std::string_view text(env);
    std::size_t value = 0;
    bool ok = !text.empty() && text.size() <= 6;
    for (char c : text) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (ok && value > 0) return value;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

tbb::task_arena& process_arena() {
  // oneTBB counts the calling thread in its default limit and keeps one slot of an arena for it;
  // the caller here only waits, so the library may run one thread more than the pool has workers,
  // and the arena keeps no slot for the caller.
  static const std::size_t workers = pool_size();
  static const tbb::global_control enough_threads(tbb::global_control::max_allowed_parallelism,
                                                  workers + 1);
  static tbb::task_arena arena(static_cast<int>(workers), 0);
  return arena;
}

namespace {

using Clock = std::chrono::steady_clock;

// A worker that has done its part of a map watches for the next one this long before it leaves
// the arena: oneTBB takes tens of microseconds to bring a worker back, more than a gradient lasts.
constexpr auto kLinger = std::chrono::microseconds(200);

// One map in progress. Held by the caller and by each task taking part, so that a task that
// arrives late, or counts itself out as the caller returns, touches only memory still alive.
struct MapRun {
  std::size_t n = 0;
  std::size_t chunk = 1;
  detail::MapItems items{};
  std::atomic<std::size_t> next{0};     // the first index not yet taken
  std::atomic<int> active{0};           // tasks between joining and counting out
  std::atomic<bool> stopping{false};    // claimed by the first failure: no further chunks start
  std::atomic<bool> failed{false};      // set once `failure` holds it
  std::atomic<int> done{0};             // 1 once every item has finished; the caller waits on it
  std::exception_ptr failure;
};

// The pool's hand-off: the map in progress and its generation number, and the count of tasks
// that are in the arena or on their way to it. Never destroyed, as tasks may outlive statics.
struct Pool {
  std::mutex map_mutex;  // one map at a time
  std::mutex current_mutex;
  std::shared_ptr<MapRun> current;
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::size_t> alive{0};
};

Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

// Joins `run` and takes chunks until none is left or a failure stops the map. The count of active
// tasks rises before the first index is taken and falls after the last item ends, so the task
// that brings it back to zero knows that every item has finished, and wakes the caller.
void take_part(MapRun& run) {
  run.active.fetch_add(1);
  try {
    while (!run.stopping.load()) {
      const std::size_t first = run.next.fetch_add(run.chunk);
      if (first >= run.n) break;
      const std::size_t last = std::min(run.n, first + run.chunk);
      for (std::size_t i = first; i < last; ++i) run.items.item(run.items.context, i);
    }
  } catch (...) {
    if (!run.stopping.exchange(true)) {
      run.failure = std::current_exception();
      run.failed.store(true);
    }
  }
  // A task leaves only when no chunk is left to take, so the last one out finds every item
  // finished; a task that joins later takes nothing.
  if (run.active.fetch_sub(1) == 1) {
    run.done.store(1);
    run.done.notify_all();
  }
}

// A task of the arena: takes part in the map in progress, then watches for the next one for a
// while and leaves when none comes.
void worker_task() {
  Pool& p = pool();
  for (;;) {
    std::shared_ptr<MapRun> run;
    std::uint64_t seen = 0;
    {
      // Every lingering worker comes here at once when a map is published.
      const auto lock = lock_briefly(p.current_mutex);
      run = p.current;
      seen = p.generation.load();
    }
    if (run) take_part(*run);
    // Polling yields the processor, so that the caller, which may share it, runs at once.
    bool next_map = false;
    for (const auto until = Clock::now() + kLinger; !next_map && Clock::now() < until;) {
      next_map = p.generation.load(std::memory_order_relaxed) != seen;
      if (!next_map) std::this_thread::yield();
    }
    if (next_map) continue;
    p.alive.fetch_sub(1);
    // A map published as this task counted itself out may have counted it as present: stay.
    if (p.generation.load() == seen) return;
    p.alive.fetch_add(1);
  }
}

}  // namespace

void detail::run_on_workers(std::size_t n, MapItems items) {
  Pool& p = pool();
  tbb::task_arena& arena = process_arena();
  const std::lock_guard one_map(p.map_mutex);
  const std::size_t tasks = std::min(n, static_cast<std::size_t>(arena.max_concurrency()));
  auto run = std::make_shared<MapRun>();
  run->n = n;
  run->chunk = std::max<std::size_t>(1, n / (4 * tasks));  // a few chunks a task evens out the end
  run->items = items;
  {
    const auto lock = lock_briefly(p.current_mutex);
    p.current = run;
    p.generation.fetch_add(1);
  }
  for (std::size_t alive = p.alive.load(); alive < tasks;) {
    if (p.alive.compare_exchange_weak(alive, alive + 1)) {
      arena.enqueue(worker_task);
      ++alive;
    }
  }
  // The caller sleeps at once, leaving every processor to the workers.
  while (run->done.load() == 0) run->done.wait(0);
  {
    const auto lock = lock_briefly(p.current_mutex);
    p.current.reset();
  }
  // The caller takes the failure over, so that it is released here and not by the last task to
  // let go of the run.
  if (run->failed.load()) std::rethrow_exception(std::exchange(run->failure, nullptr));
}

}  // namespace kvd
