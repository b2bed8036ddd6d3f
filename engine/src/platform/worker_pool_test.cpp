#include "platform/worker_pool.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace kvd {
namespace {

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

TEST(WorkerPool, SizeComesFromTheEnvironmentOrTheProcessors) {
  EXPECT_GE(pool_size(), 1u);
  EXPECT_EQ(static_cast<std::size_t>(process_arena().max_concurrency()), pool_size());
}

}  // namespace
}  // namespace kvd
