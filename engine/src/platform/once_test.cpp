#include "platform/once.hpp"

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

}  // namespace
}  // namespace kvd
