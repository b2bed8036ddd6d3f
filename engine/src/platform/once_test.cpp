#include "platform/once.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace kvd {
namespace {

TEST(ForkSafeOnce, RunsOnceAndASetUpThatThrowsIsTriedAgain) {
  ForkSafeOnce once;
  int runs = 0;
  EXPECT_THROW(once.run([&] {
    ++runs;
    throw std::runtime_error("not now");
  }),
               std::runtime_error);
  EXPECT_FALSE(once.done());
  once.run([&] { ++runs; });
  once.run([&] { ++runs; });
  EXPECT_TRUE(once.done());
  EXPECT_EQ(runs, 2);
}

// A set-up that another thread has begun: the thread of this process waits for it, and a child
// forked while it is half-way runs it itself, since the thread running it is not in the child.
TEST(ForkSafeOnce, AChildForkedHalfWayThroughAnotherThreadsSetUpRunsItItself) {
  ForkSafeOnce once;
  std::atomic<bool> inside{false}, release{false};
  std::atomic<int> runs{0};
  std::thread first([&] {
    once.run([&] {
      ++runs;
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    bool ran = false;
    once.run([&] { ran = true; });
    _exit(ran && once.done() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Here the other thread's set-up is still running: a second thread waits for it.
  std::thread second([&] { once.run([&] { ++runs; }); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(once.done());
  release = true;
  first.join();
  second.join();
  EXPECT_TRUE(once.done());
  EXPECT_EQ(runs.load(), 1);
}

// How a process of the namespace case below ended.
enum Outcome { kRan = 0, kNotRun = 1, kHung = 2, kCrashed = 3, kIdNotRepeated = 4, kRefused = 77 };

// Waits up to 20 s for `pid`, then kills it: its exit code, or kHung or kCrashed.
int wait_for(pid_t pid) {
  for (int k = 0; k < 2000; ++k) {
    int status = 0;
    const pid_t found = waitpid(pid, &status, WNOHANG);
    if (found == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : kCrashed;
    if (found < 0) return kCrashed;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return kHung;
}

// In a single-threaded process: makes a PID namespace whose process 1 holds a set-up open on one
// thread and forks; the child makes another namespace, whose process 1, with the id of the
// ancestor whose memory it inherited, runs the set-up.
int set_up_under_a_repeated_process_id() {
  if (unshare(CLONE_NEWPID) != 0) return kRefused;
  const pid_t first = fork();
  if (first < 0) return kCrashed;
  if (first > 0) return wait_for(first);
  // Process 1 of the first namespace.
  ForkSafeOnce once;
  std::atomic<bool> inside{false}, release{false};
  std::thread holder([&] {
    once.run([&] {
      inside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t ancestor = getpid();
  const pid_t middle = fork();
  if (middle == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(kRefused);
    const pid_t last = fork();
    if (last == 0) {
      if (getpid() != ancestor) _exit(kIdNotRepeated);
      bool ran = false;
      once.run([&] { ran = true; });
      _exit(ran && once.done() ? kRan : kNotRun);
    }
    _exit(last < 0 ? kCrashed : wait_for(last));
  }
  const int outcome = middle < 0 ? kCrashed : wait_for(middle);
  release = true;
  holder.join();
  _exit(outcome);
}

// A new PID namespace repeats process ids: process 1 of a namespace made below process 1 of
// another is a descendant with its ancestor's id, and must still run a set-up that a fork caught
// half-way in that ancestor. The namespaces are made in a child, so that this process's own
// children stay in its namespace.
TEST(ForkSafeOnce, ADescendantWithItsAncestorsProcessIdRunsTheSetUpItself) {
  const pid_t pid = fork();
  if (pid == 0) _exit(set_up_under_a_repeated_process_id());
  ASSERT_GT(pid, 0);
  const int outcome = wait_for(pid);
  if (outcome == kRefused) GTEST_SKIP() << "the system refuses unshare(CLONE_NEWPID)";
  EXPECT_EQ(outcome, kRan) << "1: set-up not run, 2: hung, 3: crashed, 4: process id not repeated";
}

}  // namespace
}  // namespace kvd
