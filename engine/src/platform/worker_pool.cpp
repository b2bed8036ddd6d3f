#include "platform/worker_pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/at_fork.hpp"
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
  std::mutex mutex;                // guards `running` and the caller's sleep
  std::condition_variable caller;  // a caller waits here for the last participant
  std::size_t running = 0;         // started threads that have not left
  std::atomic<std::size_t> workers{0};
  std::atomic<bool> stop{false};
  // Workers asleep on `wake` (a futex word that changes to wake them), and workers watching the
  // state word after their last map.
  std::atomic<std::uint32_t> wake{0};
  std::atomic<std::size_t> sleepers{0};
  std::atomic<std::size_t> watchers{0};
  // At most this many workers take part in a map at once, so that no participant waits for a
  // processor while it holds items.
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

  enum class Joined { Yes, Full, Gone };

  // Joins the map of `generation` if it is still open and has room for one more participant.
  Joined join(std::uint64_t generation) {
    std::uint64_t s = state.load();
    while (generation_of(s) == generation) {
      if (active_of(s) >= processors) return Joined::Full;
      if (state.compare_exchange_weak(s, s + 1)) return Joined::Yes;
    }
    return Joined::Gone;
  }

  // Polls done() for a moment, since waking a sleeping thread takes longer than most maps; the
  // yields let a thread that shares the processor run at once. True if it came to hold.
  template <class Done>
  static bool poll(Done done) {
    for (const auto until = Clock::now() + kLinger; Clock::now() < until;) {
      for (int k = 0; k < 32; ++k) {
        if (done()) return true;
        spin_pause();
      }
      std::this_thread::yield();
    }
    return done();
  }

  // Wakes up to `count` sleeping workers.
  void wake_workers(std::size_t count) {
    if (count == 0) return;
    wake.fetch_add(1);
    const int most = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    syscall(SYS_futex, &wake, FUTEX_WAKE_PRIVATE, most, nullptr, nullptr, 0);
  }

  // Waits for a map whose generation differs from `seen`, or for the pool to stop: watching the
  // state word for a moment after taking part in a map, else asleep.
  std::uint64_t await_map(std::uint64_t seen, bool watch) {
    std::uint64_t s = 0;
    const auto changed = [&] {
      s = state.load();
      return generation_of(s) != seen || stop.load();
    };
    if (watch) {
      watchers.fetch_add(1);
      const bool found = poll(changed);
      watchers.fetch_sub(1);
      if (found) return s;
    }
    for (;;) {
      const std::uint32_t ticket = wake.load();
      sleepers.fetch_add(1);
      if (!changed()) {
        syscall(SYS_futex, &wake, FUTEX_WAIT_PRIVATE, ticket, nullptr, nullptr, 0);
      }
      sleepers.fetch_sub(1);
      if (changed()) return s;
    }
  }

  static void worker_main(void* arg) {
    Core& c = *static_cast<Core*>(arg);
    std::uint64_t seen = 0;  // the generation last joined, or found closed
    // Whether to watch for the next map: a worker that found a map full sleeps until it is woken,
    // so that no more workers watch than take part.
    bool watch = false;
    for (;;) {
      const std::uint64_t s = c.await_map(seen, watch);
      if (c.stop.load()) break;
      seen = generation_of(s);
      if (!is_open(seen)) continue;
      const Joined joined = c.join(seen);
      if (joined == Joined::Yes) c.take_part();
      if (joined != Joined::Gone) watch = joined == Joined::Yes;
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
    new (&caller) std::condition_variable;
    sleepers.store(0);
    watchers.store(0);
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
      register_fork_handlers(prepare, in_parent, in_child);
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
  // No map runs: moving to the next closed generation wakes every sleeper, which finds `stop`.
  c.stop.store(true);
  c.state.fetch_add(std::uint64_t{2} << kActiveBits);
  c.wake_workers(INT_MAX);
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
  // A few chunks for each participant even out the end; fewer would leave one finishing alone,
  // more would have the participants pass the index counter between them more often.
  const std::size_t participants = std::max<std::size_t>(1, std::min(wanted, c.processors));
  c.chunk = std::max<std::size_t>(1, n / (4 * participants));
  c.items = items;
  c.next.store(0);
  c.stopping.store(false);
  const std::uint64_t open = generation_of(c.state.load()) + 1;
  c.state.store(open << kActiveBits);
  // Sleepers for the places that the watching workers leave.
  const std::size_t places = std::min(wanted, c.processors);
  const std::size_t watching = c.watchers.load();
  if (places > watching) c.wake_workers(std::min(c.sleepers.load(), places - watching));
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
  if (c.workers.load() == 0 && c.join(open) == Core::Joined::Yes) c.take_part();
  // A worker may join once the map is drained, find nothing and leave; close only an empty map.
  for (;;) {
    const auto finished = [&] { return active_of(c.state.load()) == 0 && c.drained(); };
    if (!Core::poll(finished)) {
      std::unique_lock lock(c.mutex);
      c.caller.wait(lock, finished);
    }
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
