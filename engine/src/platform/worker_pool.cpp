#include "platform/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/brief_lock.hpp"

namespace kvd {

std::size_t available_processors() {
  // The mask is as wide as the kernel's processor count, which may exceed the default set's size.
  for (std::size_t cpus = CPU_SETSIZE; cpus <= (std::size_t{1} << 22); cpus *= 2) {
    std::vector<cpu_set_t> set((CPU_ALLOC_SIZE(cpus) + sizeof(cpu_set_t) - 1) / sizeof(cpu_set_t));
    const std::size_t bytes = set.size() * sizeof(cpu_set_t);
    if (sched_getaffinity(0, bytes, set.data()) == 0) {
      const int count = CPU_COUNT_S(bytes, set.data());
      if (count > 0) return static_cast<std::size_t>(count);
      break;
    }
    if (errno != EINVAL) break;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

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
  return available_processors();
}

void start_detached_thread(void (*body)(void* arg), void* arg) { std::thread(body, arg).detach(); }

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker watches for the next map before it sleeps, and a caller for the end of its
// map: an optimizer asks for its next gradient within microseconds, and waking a sleeping thread
// takes tens of them.
constexpr auto kLinger = std::chrono::microseconds(200);

// The state word: the map's generation above, the count of its participants below. An odd
// generation is a map open to participants; an even one is closed.
constexpr int kActiveBits = 24;
constexpr std::uint64_t kActiveMask = (std::uint64_t{1} << kActiveBits) - 1;
constexpr std::uint64_t generation_of(std::uint64_t state) { return state >> kActiveBits; }
constexpr std::uint64_t active_of(std::uint64_t state) { return state & kActiveMask; }
constexpr bool is_open(std::uint64_t generation) { return (generation & 1) != 0; }

}  // namespace

// Everything the workers share with the map's caller; it outlives the workers.
struct WorkerPool::Core {
  // The map in progress: written by its caller before it opens the map, read by participants.
  std::size_t n = 0;
  std::size_t chunk = 1;
  detail::MapItems items{};
  std::exception_ptr failure;  // the first failure, written by the participant that claimed it

  alignas(64) std::atomic<std::uint64_t> state{0};
  alignas(64) std::atomic<std::size_t> next{0};  // the first index not yet taken
  std::atomic<bool> stopping{false};             // claimed by the first failure

  alignas(64) std::mutex map_mutex;  // one map at a time; held by a map's caller throughout
  std::mutex mutex;                  // guards the counts below and the sleeping and waking
  std::condition_variable work;      // workers wait here for a map
  std::condition_variable caller;    // a caller waits here for the last participant
  std::size_t sleepers = 0;
  std::size_t running = 0;  // started threads that have not left
  std::atomic<std::size_t> workers{0};
  std::atomic<bool> stop{false};
  const std::size_t processors = available_processors();

  bool drained() const { return stopping.load() || next.load() >= n; }

  // Runs chunks of the open map that the caller has joined until none is left or a failure
  // stops the map, then leaves it. The participant whose leaving empties the map wakes the
  // caller: no chunk is left to take, so every item has finished.
  void take_part() {
    try {
      while (!stopping.load(std::memory_order_relaxed)) {
        const std::size_t first = next.fetch_add(chunk);
        if (first >= n) break;
        const std::size_t last = std::min(n, first + chunk);
        for (std::size_t i = first; i < last; ++i) items.item(items.context, i);
      }
    } catch (...) {
      if (!stopping.exchange(true)) failure = std::current_exception();
    }
    if (active_of(state.fetch_sub(1)) == 1) {
      const std::lock_guard lock(mutex);
      caller.notify_all();
    }
  }

  // Joins the map of `generation` if it is still open; true when joined.
  bool join(std::uint64_t generation) {
    std::uint64_t s = state.load();
    while (generation_of(s) == generation) {
      if (state.compare_exchange_weak(s, s + 1)) return true;
    }
    return false;
  }

  // Returns once done() holds. Polls it for a moment first while every worker can have a
  // processor of its own, since waking a sleeping thread takes longer than most maps; the yields
  // let a thread that shares the processor run at once. Then sleeps on `cv`, counted in
  // `*sleepers` when given.
  template <class Done>
  void wait_for(Done done, std::condition_variable& cv, std::size_t* sleepers) {
    if (done()) return;
    if (workers.load(std::memory_order_relaxed) <= processors) {
      for (const auto until = Clock::now() + kLinger; Clock::now() < until;) {
        for (int k = 0; k < 32; ++k) {
          if (done()) return;
          spin_pause();
        }
        std::this_thread::yield();
      }
    }
    std::unique_lock lock(mutex);
    if (sleepers != nullptr) ++*sleepers;
    cv.wait(lock, done);
    if (sleepers != nullptr) --*sleepers;
  }

  static void worker_main(void* arg) {
    Core& c = *static_cast<Core*>(arg);
    std::uint64_t seen = 0;  // the generation last joined, or found closed
    for (;;) {
      std::uint64_t s = 0;
      c.wait_for(
          [&] {
            s = c.state.load();
            return generation_of(s) != seen || c.stop.load(std::memory_order_relaxed);
          },
          c.work, &c.sleepers);
      if (c.stop.load()) break;
      seen = generation_of(s);
      if (is_open(seen) && c.join(seen)) c.take_part();
    }
    const std::lock_guard lock(c.mutex);
    --c.running;
    c.caller.notify_all();
  }

  // A fork leaves the child only the forking thread. The fork handlers held both mutexes across
  // the fork, so no map was running; the child gets fresh locks and condition variables (the old
  // ones may count waiters that are gone) and no workers.
  void reset_in_child() {
    new (&map_mutex) std::mutex;
    new (&mutex) std::mutex;
    new (&work) std::condition_variable;
    new (&caller) std::condition_variable;
    sleepers = 0;
    running = 0;
    workers.store(0);
  }
};

// Keeps every pool whole across fork(): before it, each pool's locks are taken, so no map runs
// and no worker holds one; after it the parent releases them, and the child's pools are reset.
struct ForkHandlers {
  struct Registry {
    std::mutex mutex;
    std::vector<WorkerPool*> pools;
  };

  static Registry& registry() {
    static Registry* const r = new Registry;  // never destroyed: pools may outlive statics
    return *r;
  }

  static void prepare() {
    Registry& r = registry();
    r.mutex.lock();
    for (WorkerPool* p : r.pools) {
      p->core_->map_mutex.lock();
      p->core_->mutex.lock();
    }
  }

  static void in_parent() {
    Registry& r = registry();
    for (WorkerPool* p : r.pools) {
      p->core_->mutex.unlock();
      p->core_->map_mutex.unlock();
    }
    r.mutex.unlock();
  }

  static void in_child() {
    Registry& r = registry();
    for (WorkerPool* p : r.pools) p->core_->reset_in_child();
    new (&r.mutex) std::mutex;
  }

  static void add(WorkerPool* pool) {
    static const bool registered = [] {
      if (pthread_atfork(prepare, in_parent, in_child) != 0) throw std::bad_alloc();
      return true;
    }();
    (void)registered;
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    r.pools.push_back(pool);
  }

  static void remove(WorkerPool* pool) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    std::erase(r.pools, pool);
  }
};

WorkerPool::WorkerPool(std::size_t max_workers, ThreadStarter start)
    : max_workers_(max_workers), start_(start), core_(new Core) {
  try {
    ForkHandlers::add(this);
  } catch (...) {
    delete core_;
    throw;
  }
}

WorkerPool::~WorkerPool() {
  ForkHandlers::remove(this);
  Core& c = *core_;
  {
    const std::lock_guard lock(c.mutex);
    c.stop.store(true);
    c.work.notify_all();
  }
  {
    std::unique_lock lock(c.mutex);
    c.caller.wait(lock, [&] { return c.running == 0; });
  }
  delete core_;
}

std::size_t WorkerPool::workers() const { return core_->workers.load(); }

void WorkerPool::run(std::size_t n, detail::MapItems items) {
  Core& c = *core_;
  const std::lock_guard one_map(c.map_mutex);
  const std::size_t wanted = std::min(n, max_workers_);
  c.n = n;
  c.chunk = std::max<std::size_t>(1, n / (4 * std::max<std::size_t>(1, wanted)));
  c.items = items;
  c.next.store(0);
  c.stopping.store(false);
  const std::uint64_t open = generation_of(c.state.load()) + 1;
  c.state.store(open << kActiveBits);
  {
    const std::lock_guard lock(c.mutex);
    if (c.sleepers > 0) c.work.notify_all();
  }
  // Workers the map wants and the pool has not started yet; a refusal leaves the map to those
  // that could be started, and the next map tries again.
  while (c.workers.load() < wanted) {
    {
      const std::lock_guard lock(c.mutex);
      ++c.running;
    }
    try {
      start_(Core::worker_main, &c);
    } catch (...) {
      const std::lock_guard lock(c.mutex);
      --c.running;
      break;
    }
    c.workers.fetch_add(1);
  }
  if (c.workers.load() == 0 && c.join(open)) c.take_part();
  // A worker may join once the map is drained, find nothing and leave; close only an empty map.
  for (;;) {
    c.wait_for([&] { return active_of(c.state.load()) == 0 && c.drained(); }, c.caller, nullptr);
    std::uint64_t empty = open << kActiveBits;
    if (c.state.compare_exchange_strong(empty, (open + 1) << kActiveBits)) break;
  }
  if (c.failure) std::rethrow_exception(std::exchange(c.failure, nullptr));
}

WorkerPool& process_pool() {
  static WorkerPool* const pool = new WorkerPool(pool_size());  // never destroyed
  return *pool;
}

}  // namespace kvd
