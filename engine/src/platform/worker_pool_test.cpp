#include "platform/worker_pool.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/failure.hpp"
#include "platform/random.hpp"
#include "platform/spare_blocks.hpp"

namespace kvd {
namespace {

// ---- a fork during another thread's first map ----
// A fresh process (this executable started again, with kFirstMapForks set) makes its first map,
// draw and kept block on one thread while its main thread forks children as fast as it can; each
// child, whatever moment of those set-ups the fork caught, must make its own.
constexpr const char* kFirstMapForks = "KVD_TEST_FIRST_MAP_FORKS";

bool map_draw_and_keep_a_block() {
  const auto out = parallel_map(16, [](std::size_t i) { return i + 1; });
  if (out.size() != 16 || out.back() != 16) return false;
  (void)thread_rng()();
  { SpareBlock block(kSpareLeast * 2); }
  return spare_bytes() >= kSpareLeast * 2;
}

// The count of children that failed or hung.
int forks_during_the_first_map() {
  std::atomic<bool> done{false};
  std::thread first([&] {
    map_draw_and_keep_a_block();
    done = true;
  });
  std::vector<pid_t> children;
  while ((!done.load() || children.size() < 4) && children.size() < 64) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(20);
      _exit(map_draw_and_keep_a_block() ? 0 : 1);
    }
    if (pid > 0) children.push_back(pid);
  }
  first.join();
  int failed = 0;
  for (const pid_t pid : children) {
    int status = 0;
    failed += waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
  }
  return failed;
}

// In the fresh process this runs before main, while nothing of the module has been made.
[[maybe_unused]] const bool first_map_forks_run = [] {
  if (std::getenv(kFirstMapForks) != nullptr) _exit(forks_during_the_first_map() == 0 ? 0 : 1);
  return false;
}();

TEST(WorkerPool, ResultsComeBackInIndexOrder) {
  auto out = parallel_map(1000, [](std::size_t i) { return i * i; });
  ASSERT_EQ(out.size(), 1000u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i * i);
  EXPECT_TRUE(parallel_map(0, [](std::size_t i) { return i; }).empty());
}

TEST(WorkerPool, EachIndexRunsOnce) {
  std::vector<std::atomic<int>> hits(500);
  parallel_map(hits.size(), [&](std::size_t i) { return ++hits[i]; });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
}

TEST(WorkerPool, AFailingTaskReachesTheCallerAndThePoolGoesOn) {
  try {
    parallel_map(64, [](std::size_t i) {
      if (i == 17) fail("component 17 failed");
      return i;
    });
    FAIL() << "no failure";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "component 17 failed");
  }
  auto again = parallel_map(8, [](std::size_t i) { return i + 1; });
  EXPECT_EQ(again.back(), 8u);
}

TEST(WorkerPool, TheCallerRunsNoItem) {
  const auto ids = parallel_map(200, [](std::size_t) { return std::this_thread::get_id(); });
  for (const auto& id : ids) EXPECT_NE(id, std::this_thread::get_id());
}

// The failure reaches the caller only after every item that had started has ended.
TEST(WorkerPool, AFailureWaitsForTheRunningItems) {
  std::atomic<int> started{0}, ended{0};
  EXPECT_THROW(parallel_map(400,
                            [&](std::size_t i) {
                              ++started;
                              volatile double x = 0.0;
                              for (int k = 0; k < 20000; ++k) x = x + 1.0;
                              ++ended;
                              if (i % 97 == 3) fail("item failed");
                              return i;
                            }),
               InternalFailure);
  EXPECT_EQ(started.load(), ended.load());
  EXPECT_GE(started.load(), 1);
}

TEST(WorkerPool, TheProcessPoolTakesItsSizeFromTheEnvironmentOrTheProcessors) {
  EXPECT_EQ(process_pool().max_workers(), pool_size());
  if (std::getenv("KORVELAN_NUM_THREADS") == nullptr) {
    EXPECT_EQ(pool_size(), available_processors());
  }
}

// The processors a thread may run on are those of its affinity mask, not the machine's.
TEST(WorkerPool, TheDefaultSizeFollowsTheAffinityMask) {
  std::size_t pinned = 0, pinned_size = 0;
  std::thread t([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    ASSERT_EQ(sched_getaffinity(0, sizeof one, &one), 0);
    int first = 0;
    while (!CPU_ISSET(first, &one)) ++first;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned = available_processors();
    pinned_size = pool_size();
  });
  t.join();
  EXPECT_EQ(pinned, 1u);
  if (std::getenv("KORVELAN_NUM_THREADS") == nullptr) {
    EXPECT_EQ(pinned_size, 1u);
  }
}

std::set<std::thread::id> threads_of(WorkerPool& pool, std::size_t n) {
  std::mutex m;
  std::set<std::thread::id> ids;
  pool.map(n, [&](std::size_t) {
    // Long enough that one worker cannot take every item before the others start.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::lock_guard lock(m);
    ids.insert(std::this_thread::get_id());
    return 0;
  });
  return ids;
}

TEST(WorkerPool, NeverMoreWorkersThanTheLargestMapHasItems) {
  WorkerPool pool(64);
  EXPECT_EQ(pool.workers(), 0u);
  pool.map(3, [](std::size_t i) { return i; });
  EXPECT_EQ(pool.workers(), 3u);
  pool.map(10, [](std::size_t i) { return i; });
  EXPECT_EQ(pool.workers(), 10u);
  pool.map(2, [](std::size_t i) { return i; });
  EXPECT_EQ(pool.workers(), 10u);
  EXPECT_LE(threads_of(pool, 10).size(), 10u);
  EXPECT_EQ(pool.workers(), 10u);
  // And never more than the pool's size.
  WorkerPool small(5);
  EXPECT_LE(threads_of(small, 40).size(), 5u);
  EXPECT_EQ(small.workers(), 5u);
}

// Far more workers than processors: they sleep between maps, and the results stay whole.
TEST(WorkerPool, APoolLargerThanTheProcessorsStaysCorrect) {
  const std::size_t n = 4 * available_processors() + 3;
  WorkerPool pool(n);
  for (int round = 0; round < 20; ++round) {
    const auto out = pool.map(n, [&](std::size_t i) { return i * 3 + round; });
    ASSERT_EQ(out.size(), n);
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], i * 3 + round);
  }
  EXPECT_EQ(pool.workers(), n);
}

// However many workers the pool has, no more take part in a map at once than there are
// processors, so that none of them waits for a processor while it holds items.
TEST(WorkerPool, NoMoreTakePartAtOnceThanThereAreProcessors) {
  const std::size_t processors = available_processors();
  WorkerPool pool(3 * processors + 2);
  std::atomic<std::size_t> running{0}, most{0};
  for (int round = 0; round < 5; ++round) {
    pool.map(3 * processors + 2, [&](std::size_t) {
      const std::size_t now = ++running;
      for (std::size_t seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
      return 0;
    });
  }
  EXPECT_LE(most.load(), processors);
  EXPECT_GE(most.load(), std::min<std::size_t>(2, processors));
}

// Each participant holds a slot below participants(n) that no other participant of the map
// holds.
TEST(WorkerPool, EachParticipantHoldsASlotOfItsOwn) {
  const std::size_t processors = available_processors();
  WorkerPool pool(6);
  EXPECT_EQ(pool.participants(0), 1u);
  EXPECT_EQ(pool.participants(2), std::min<std::size_t>(2, processors));
  EXPECT_EQ(pool.participants(100), std::min<std::size_t>(6, processors));
  for (const std::size_t n : {1, 3, 40}) {
    for (int round = 0; round < 5; ++round) {
      std::mutex m;
      std::map<std::size_t, std::set<std::thread::id>> holders;
      const auto out = pool.map(n, [&](std::size_t i, std::size_t slot) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        const std::lock_guard lock(m);
        holders[slot].insert(std::this_thread::get_id());
        return i * 2;
      });
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], i * 2);
      for (const auto& [slot, threads] : holders) {
        EXPECT_LT(slot, pool.participants(n)) << n;
        EXPECT_EQ(threads.size(), 1u) << "slot " << slot << " of a map of " << n;
      }
    }
  }
}

// The thread's name, as the system shows it.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(WorkerPool, WorkersCarryNamesOfTheirOwn) {
  WorkerPool pool(3);
  std::mutex m;
  std::set<std::string> names;
  for (int round = 0; round < 20 && names.size() < 3; ++round) {
    pool.map(30, [&](std::size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      const std::lock_guard lock(m);
      names.insert(thread_name());
      return 0;
    });
  }
  EXPECT_EQ(names, (std::set<std::string>{"kvd-worker-1", "kvd-worker-2", "kvd-worker-3"}));
}

// Workers block every asynchronous signal, whatever the mask of the thread that started them,
// so that only the application's own threads receive one; the faults a thread raises itself stay
// open to the application's handlers. The starter's mask is left as it was.
TEST(WorkerPool, WorkersBlockAsynchronousSignals) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);
  ASSERT_FALSE(sigismember(&before, SIGTERM));
  WorkerPool pool(2);
  const auto masks = pool.map(8, [](std::size_t) {
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
  });
  for (const sigset_t& mask : masks) {
    for (const int blocked : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGCHLD, SIGALRM, SIGPIPE})
      EXPECT_TRUE(sigismember(&mask, blocked)) << blocked;
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) EXPECT_FALSE(sigismember(&mask, fault));
  }
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  for (int sig = 1; sig < SIGRTMIN; ++sig)
    EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << sig;
}

// A thread starter that refuses once `allowed` threads have been started.
std::atomic<int> allowed{0};
std::atomic<int> started_threads{0};
void start_while_allowed(void* (*body)(void*), void* arg) {
  if (started_threads.load() >= allowed.load())
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  start_detached_thread(body, arg);
  ++started_threads;
}

TEST(WorkerPool, RefusedThreadsLeaveTheMapToTheWorkersThatStarted) {
  allowed = 0;
  started_threads = 0;
  WorkerPool pool(4, start_while_allowed);
  const auto caller = std::this_thread::get_id();
  // None can be started: the caller runs every item itself.
  const auto alone = threads_of(pool, 16);
  EXPECT_EQ(alone, std::set<std::thread::id>{caller});
  EXPECT_EQ(pool.workers(), 0u);
  // Two of the four: the map runs on those two, the caller on none.
  allowed = 2;
  const auto two = threads_of(pool, 16);
  EXPECT_EQ(pool.workers(), 2u);
  EXPECT_LE(two.size(), 2u);
  EXPECT_FALSE(two.contains(caller));
  // Once allowed, a later map starts the missing ones.
  allowed = 100;
  const auto four = threads_of(pool, 16);
  EXPECT_EQ(pool.workers(), 4u);
  EXPECT_FALSE(four.contains(caller));
  const auto out = pool.map(100, [](std::size_t i) { return i + 1; });
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i + 1);
}

TEST(WorkerPool, AFailureWithNoWorkersReachesTheCaller) {
  allowed = 0;
  started_threads = 0;
  WorkerPool pool(3, start_while_allowed);
  EXPECT_THROW(pool.map(5, [](std::size_t i) -> int { fail("no worker, item " + std::to_string(i)); }),
               InternalFailure);
  EXPECT_EQ(pool.map(2, [](std::size_t i) { return i; }).size(), 2u);
}

// Several threads mapping on one pool take turns.
TEST(WorkerPool, MapsFromSeveralThreadsTakeTurns) {
  WorkerPool pool(3);
  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const auto out = pool.map(17, [&](std::size_t i) { return i * 100 + t; });
        for (std::size_t i = 0; i < out.size(); ++i) wrong += out[i] != i * 100 + t;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---- fork ----
// Kept out of the ThreadSanitizer run, which does not follow a multi-threaded fork.

// Runs `child` in a forked child, which has 60 seconds before it is killed, and returns how the
// child ended: its exit status, or 128 + the signal that ended it.
template <class F>
int in_forked_child(F&& child) {
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    int code = 1;
    try {
      code = child() ? 0 : 1;
    } catch (...) {
      code = 2;
    }
    _exit(code);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool squares_come_back(WorkerPool& pool, std::size_t n) {
  const auto out = pool.map(n, [](std::size_t i) { return i * i; });
  for (std::size_t i = 0; i < n; ++i)
    if (out[i] != i * i) return false;
  return out.size() == n;
}

TEST(WorkerPoolFork, AChildStartsWorkersOfItsOwn) {
  WorkerPool pool(4);
  ASSERT_TRUE(squares_come_back(pool, 64));
  ASSERT_EQ(pool.workers(), 4u);
  // At once, while the parent's workers linger, and once they sleep.
  for (auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
    ASSERT_TRUE(squares_come_back(pool, 64));
    std::this_thread::sleep_for(pause);
    EXPECT_EQ(in_forked_child([&] {
                const bool none_yet = pool.workers() == 0;
                return none_yet && squares_come_back(pool, 64) && pool.workers() == 4 &&
                       squares_come_back(process_pool(), 100);
              }),
              0);
  }
  // The parent's pool goes on.
  EXPECT_TRUE(squares_come_back(pool, 64));
  EXPECT_EQ(pool.workers(), 4u);
}

// A fork from one thread while another maps: the fork waits for the map, and both sides go on.
TEST(WorkerPoolFork, AForkDuringMapsOnAnotherThread) {
  WorkerPool pool(3);
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::thread mapper([&] {
    while (!done.load()) wrong += !squares_come_back(pool, 48);
  });
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(in_forked_child([&] { return squares_come_back(pool, 48); }), 0) << k;
  }
  done = true;
  mapper.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(WorkerPoolFork, ChildrenForkedDuringAnotherThreadsFirstMapMakeTheirOwn) {
  for (int round = 0; round < 12; ++round) {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv(kFirstMapForks, "1", 1);
      execl("/proc/self/exe", "kvd_engine_tests", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round << ": " << status;
  }
}

// Parent and forked children never share the thread's random stream.
TEST(WorkerPoolFork, ForkedChildrenDrawTheirOwnRandomNumbers) {
  thread_rng()();  // the parent has drawn before it forks
  std::vector<std::uint64_t> draws;
  for (int child = 0; child < 2; ++child) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(in_forked_child([&] {
                const std::uint64_t x = thread_rng()();
                return write(fds[1], &x, sizeof x) == sizeof x;
              }),
              0);
    std::uint64_t x = 0;
    EXPECT_EQ(read(fds[0], &x, sizeof x), static_cast<ssize_t>(sizeof x));
    close(fds[0]);
    close(fds[1]);
    draws.push_back(x);
  }
  draws.push_back(thread_rng()());
  EXPECT_EQ(std::set<std::uint64_t>(draws.begin(), draws.end()).size(), 3u);
}

}  // namespace
}  // namespace kvd
