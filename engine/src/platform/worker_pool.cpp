#include "platform/worker_pool.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/at_fork.hpp"
#include "platform/brief_lock.hpp"
#include "platform/once.hpp"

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

void start_detached_thread(void* (*body)(void* arg), void* arg) {
  pthread_attr_t attr;
  if (const int error = pthread_attr_init(&attr); error != 0)
    throw std::system_error(error, std::generic_category(), "pthread_attr_init");
  // The thread starts with the starter's mask, so the starter blocks for the moment of the start
  // every signal but those a fault raises in the thread itself, which must reach the
  // application's handlers (a fault handler) as they would from any thread.
  sigset_t blocked, own;
  sigfillset(&blocked);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
  int error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (error == 0) error = pthread_sigmask(SIG_SETMASK, &blocked, &own);
  if (error == 0) {
    pthread_t thread;
    error = pthread_create(&thread, &attr, body, arg);
    pthread_sigmask(SIG_SETMASK, &own, nullptr);
  }
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker watches for the next map before it sleeps, and a caller for the end of its
// map: an optimizer asks for its next gradient within microseconds, and waking a sleeping thread
// takes tens of them.
constexpr auto kLinger = std::chrono::microseconds(200);

// A map at least this long leaves the caller's processor to its participants: the caller sleeps
// until the first participant is down to its last kEndingItems items, and only then polls for
// the end. Waking it takes tens of microseconds, so a shorter map is polled for throughout.
constexpr auto kSleepingMap = std::chrono::microseconds(150);
constexpr std::size_t kEndingItems = 2;

// A map's generation: odd while the map is open to participants, even once it is closed.
constexpr bool is_open(std::uint64_t generation) { return (generation & 1) != 0; }

// Polls done() for a moment, since waking a sleeping thread takes longer than most maps; the
// yields let a thread that shares the processor run at once. True if it came to hold.
template <class Done>
bool poll(Done done) {
  for (const auto until = Clock::now() + kLinger; Clock::now() < until;) {
    for (int k = 0; k < 32; ++k) {
      if (done()) return true;
      spin_pause();
    }
    std::this_thread::yield();
  }
  return done();
}

// Names the calling worker kvd-worker-<number>, within the 15 characters a thread name has.
void name_worker(std::size_t number) {
  char name[16];
  if (std::snprintf(name, sizeof name, "kvd-worker-%zu", number) >= static_cast<int>(sizeof name))
    std::snprintf(name, sizeof name, "kvd-w-%zu", number);
  pthread_setname_np(pthread_self(), name);
}

}  // namespace

// Everything the workers share with the map's caller; it outlives the workers.
struct detail::PoolCore {
  // One participant's slot: the generation of the map that its participant joined (0 when
  // free), and on a cache line of their own the items of its range, the next to take and the end.
  // So a participant joins, takes its own items and leaves without contending for a word that
  // the others write, and a caller that watches for the participants to leave does not touch the
  // counters they take their items with.
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> holder{0};
    alignas(64) std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };

  // The map in progress: written by its caller before it opens the map, read by participants.
  detail::MapItems items{};
  std::exception_ptr failure;  // the first exception, written by the participant that claimed it

  // Read by every participant and written only by the map's caller, at its opening and close.
  alignas(64) std::atomic<std::uint64_t> generation{0};
  std::atomic<std::size_t> limit{1};  // the map's participants(n)
  alignas(64) std::atomic<bool> stopping{false};  // set by an item that stopped the map
  std::atomic<bool> caller_asleep{false};         // set by a caller while it sleeps on `caller`
  std::atomic<bool> ending{false};  // a participant is down to the last items of its range

  alignas(64) std::mutex map_mutex;  // one map at a time; held by a map's caller throughout
  std::mutex mutex;                // guards `running`, and the caller's sleep
  std::condition_variable caller;  // a caller waits here for the participants and new workers
  std::size_t running = 0;         // started threads that have not left
  Clock::duration last_map{};      // how long the last map took, written by its caller
  // Workers ready for maps, and workers started that are not yet ready or gone; both change
  // under `mutex`, where their sum is the workers the pool has or is starting.
  std::atomic<std::size_t> workers{0};
  std::atomic<std::size_t> starting{0};
  std::atomic<std::size_t> numbered{0};  // the last worker's number
  std::atomic<bool> stop{false};
  // Workers asleep on `wake` (a futex word that changes to wake them), and workers watching the
  // generation after their last map.
  std::atomic<std::uint32_t> wake{0};
  std::atomic<std::size_t> sleepers{0};
  std::atomic<std::size_t> watchers{0};
  // At most this many workers take part in a map at once, so that no participant waits for a
  // processor while it holds items.
  const std::size_t processors = available_processors();
  // The slots, one for each processor, and the map's items split into a range for each.
  const std::unique_ptr<Slot[]> slots = std::make_unique<Slot[]>(processors);
  PoolCore* next_registered = nullptr;  // the registry's list, for the fork handlers

  bool drained() const {
    if (stopping.load()) return true;
    const std::size_t most = limit.load();
    for (std::size_t k = 0; k < most; ++k)
      if (slots[k].next.load() < slots[k].end) return false;
    return true;
  }
  // No participant holds a slot in the map of generation `g`.
  bool left(std::uint64_t g) const {
    for (std::size_t k = 0; k < processors; ++k)
      if (slots[k].holder.load() == g) return false;
    return true;
  }
  bool finished(std::uint64_t g) const { return left(g) && drained(); }
  // No worker is there or coming to run the map.
  bool unattended() const { return workers.load() == 0 && starting.load() == 0; }

  void notify_caller() {
    const std::lock_guard lock(mutex);
    caller.notify_all();
  }

  // Runs the items of the open map whose slot `slot` the caller holds until none is left or an
  // item stops the map, then leaves it: first those of its own range, then those left in the
  // other ranges (of participants that joined late, or not at all), each taken in turn. A caller
  // asleep is woken by each participant that leaves. On a map's way a worker throws and catches
  // nothing unless an item throws, which only a violated precondition does.
  void take_part(std::size_t slot) {
    try {
      const std::size_t most = limit.load(std::memory_order_relaxed);
      bool told = false;
      for (std::size_t r = 0; r < most; ++r) {
        Slot& range = slots[(slot + r) % most];
        while (!stopping.load(std::memory_order_relaxed) &&
               range.next.load(std::memory_order_relaxed) < range.end) {
          const std::size_t i = range.next.fetch_add(1);
          if (i >= range.end) break;
          if (!told && range.end - i <= kEndingItems) {
            told = true;
            if (!ending.load(std::memory_order_relaxed) && !ending.exchange(true) &&
                caller_asleep.load()) {
              notify_caller();
            }
          }
          if (!items.item(items.context, i, slot)) stopping.store(true);
        }
      }
    } catch (...) {
      if (!stopping.exchange(true)) failure = std::current_exception();
    }
    leave(slot);
  }

  void leave(std::size_t slot) {
    slots[slot].holder.store(0);
    if (caller_asleep.load()) notify_caller();
  }

  // Joins the map of generation `g` if it is still open and one of its slots is free, taking
  // `slot` itself when it can (the slot the participant held in its last map, whose scratch its
  // processor's cache still holds), else the next free one. A participant that takes a slot as
  // the map closes finds it closed and leaves at once, and the caller waits for it.
  enum class Joined { Yes, Full, Gone };
  Joined join(std::uint64_t g, std::size_t& slot) {
    const std::size_t most = limit.load(std::memory_order_relaxed);
    for (std::size_t r = 0; r < most; ++r) {
      const std::size_t k = (slot + r) % most;
      std::uint64_t free = 0;
      if (slots[k].holder.load(std::memory_order_relaxed) != 0 ||
          !slots[k].holder.compare_exchange_strong(free, g)) {
        continue;
      }
      if (generation.load() != g) {
        leave(k);
        return Joined::Gone;
      }
      slot = k;
      return Joined::Yes;
    }
    return generation.load() == g ? Joined::Full : Joined::Gone;
  }

  // Wakes up to `count` sleeping workers.
  void wake_workers(std::size_t count) {
    if (count == 0) return;
    wake.fetch_add(1);
    const int most = static_cast<int>(std::min<std::size_t>(count, INT_MAX));
    syscall(SYS_futex, &wake, FUTEX_WAKE_PRIVATE, most, nullptr, nullptr, 0);
  }

  // Waits for a map whose generation differs from `seen`, or for the pool to stop: watching the
  // generation for a moment after taking part in a map, else asleep.
  std::uint64_t await_map(std::uint64_t seen, bool watch) {
    std::uint64_t s = 0;
    const auto changed = [&] {
      s = generation.load();
      return s != seen || stop.load();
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

  // A worker names itself before it counts as ready. It needs none of the C++ runtime's
  // per-thread state (which glibc would make on first touch, ending the process when it has no
  // memory for it): nothing on its way throws, and the items report what fails as a value.
  static void* worker_main(void* arg) {
    PoolCore& c = *static_cast<PoolCore*>(arg);
    name_worker(c.numbered.fetch_add(1) + 1);
    {
      // Ready, and no longer starting, in one step for a map's caller that counts both under the
      // lock; one that reads them without it may count this worker twice, never not at all.
      const std::lock_guard lock(c.mutex);
      c.workers.fetch_add(1);
      c.starting.fetch_sub(1);
      c.caller.notify_all();
    }
    std::uint64_t seen = 0;  // the generation last joined, or found closed
    // Whether to watch for the next map: a worker that found a map full sleeps until it is woken,
    // so that no more workers watch than take part.
    bool watch = false;
    std::size_t slot = 0;
    for (;;) {
      seen = c.await_map(seen, watch);
      if (c.stop.load()) break;
      if (!is_open(seen)) continue;
      const Joined joined = c.join(seen, slot);
      if (joined == Joined::Yes) c.take_part(slot);
      if (joined != Joined::Gone) watch = joined == Joined::Yes;
    }
    const std::lock_guard lock(c.mutex);
    --c.running;
    c.caller.notify_all();
    return nullptr;
  }

  // A fork leaves the child only the forking thread. The fork handlers held both mutexes across
  // the fork, so no map was running and no worker was starting; the child gets fresh locks and
  // condition variables (the old ones may count waiters that are gone) and no workers.
  void reset_in_child() {
    new (&map_mutex) std::mutex;
    new (&mutex) std::mutex;
    new (&caller) std::condition_variable;
    sleepers.store(0);
    watchers.store(0);
    running = 0;
    workers.store(0);
    starting.store(0);
    numbered.store(0);
    caller_asleep.store(false);
    for (std::size_t k = 0; k < processors; ++k) slots[k].holder.store(0);
  }
};

using Core = detail::PoolCore;

// ---- fork ----
// Every pool is listed, so that the fork handlers keep it whole: before a fork each pool's locks
// are taken, so no map runs and no worker holds one; after it the parent releases them, and the
// child's pools are reset. The list is constant-initialised, so no set-up of its own can be caught
// half-way by a fork.

namespace {
constinit std::mutex registry_mutex;
constinit Core* registered_pools = nullptr;
}  // namespace

void fork_hooks::pools_prepare() {
  registry_mutex.lock();
  for (Core* c = registered_pools; c != nullptr; c = c->next_registered) {
    c->map_mutex.lock();
    c->mutex.lock();
  }
}

void fork_hooks::pools_parent() {
  for (Core* c = registered_pools; c != nullptr; c = c->next_registered) {
    c->mutex.unlock();
    c->map_mutex.unlock();
  }
  registry_mutex.unlock();
}

void fork_hooks::pools_child() {
  for (Core* c = registered_pools; c != nullptr; c = c->next_registered) c->reset_in_child();
  new (&registry_mutex) std::mutex;
}

// ---- the pool ----

WorkerPool::WorkerPool(std::size_t max_workers, ThreadStarter start)
    : max_workers_(max_workers), start_(start) {
  core_ = new Core;
  const std::lock_guard lock(registry_mutex);
  core_->next_registered = registered_pools;
  registered_pools = core_;
}

WorkerPool::~WorkerPool() {
  Core& c = *core_;
  {
    const std::lock_guard lock(registry_mutex);
    Core** at = &registered_pools;
    while (*at != core_) at = &(*at)->next_registered;
    *at = core_->next_registered;
  }
  // No map runs: moving to the next closed generation wakes every sleeper, which finds `stop`.
  c.stop.store(true);
  c.generation.fetch_add(2);
  c.wake_workers(INT_MAX);
  {
    std::unique_lock lock(c.mutex);
    c.caller.wait(lock, [&] { return c.running == 0; });
  }
  delete core_;
}

std::size_t WorkerPool::workers() const { return core_->workers.load(); }

std::size_t WorkerPool::participants(std::size_t n) const {
  return std::max<std::size_t>(1, std::min({n, max_workers_, core_->processors}));
}

bool WorkerPool::run(std::size_t n, detail::MapItems items) {
  Core& c = *core_;
  const std::lock_guard one_map(c.map_mutex);
  const std::size_t wanted = std::min(n, max_workers_);
  const std::size_t limit = participants(n);
  c.items = items;
  // Ranges of n / limit items, the first n % limit of them one longer.
  const auto start = [&](std::size_t k) { return k * (n / limit) + std::min(k, n % limit); };
  for (std::size_t k = 0; k < limit; ++k) {
    c.slots[k].next.store(start(k));
    c.slots[k].end = start(k + 1);
  }
  c.limit.store(limit);
  c.stopping.store(false);
  c.ending.store(false);
  const auto opened = Clock::now();
  const std::uint64_t open = c.generation.load() + 1;
  c.generation.store(open);
  // Sleepers for the places that the watching workers leave.
  const std::size_t watching = c.watchers.load();
  if (limit > watching) c.wake_workers(std::min(c.sleepers.load(), limit - watching));
  // Workers the map wants and the pool has not started yet; a refusal leaves the map to those
  // that could be started, and the next map tries again.
  bool launched = false;
  for (;;) {
    {
      const std::lock_guard lock(c.mutex);
      if (c.workers.load() + c.starting.load() >= wanted) break;
      ++c.running;
      c.starting.fetch_add(1);
    }
    try {
      start_(Core::worker_main, &c);
    } catch (...) {
      const std::lock_guard lock(c.mutex);
      --c.running;
      c.starting.fetch_sub(1);
      break;
    }
    launched = true;
  }
  const auto sleep_until = [&](auto done) {
    std::unique_lock lock(c.mutex);
    c.caller_asleep.store(true);
    c.caller.wait(lock, done);
    c.caller_asleep.store(false);
  };
  const auto wait_until = [&](auto done) {
    if (!poll(done)) sleep_until(done);
  };
  // The caller leaves the processors to the participants of a map like the last one, when that
  // was long and they fill every processor.
  if (limit >= c.processors && c.last_map >= kSleepingMap)
    sleep_until([&] { return c.ending.load() || c.finished(open) || c.unattended(); });
  for (;;) {
    wait_until([&] { return c.finished(open) || c.unattended(); });
    if (c.finished(open)) break;
    // No worker could be started: the caller runs the items itself.
    std::size_t slot = 0;
    if (c.join(open, slot) == Core::Joined::Yes) c.take_part(slot);
  }
  // A worker that took a slot just before the close leaves once it finds the map closed (with
  // every item taken); only then is the map the caller's again.
  c.generation.store(open + 1);
  c.last_map = Clock::now() - opened;
  wait_until([&] { return c.left(open); });
  // The workers this map started are ready, or gone, before it returns.
  if (launched) sleep_until([&] { return c.starting.load() == 0; });
  if (c.failure) std::rethrow_exception(std::exchange(c.failure, nullptr));
  return !c.stopping.load();
}

namespace {
constinit ForkSafeOnce process_pool_made;
WorkerPool* the_process_pool = nullptr;  // never destroyed
}  // namespace

WorkerPool& process_pool() {
  process_pool_made.run([] { the_process_pool = new WorkerPool(pool_size()); });
  return *the_process_pool;
}

}  // namespace kvd
