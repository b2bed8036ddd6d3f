/*
 * Tests uniform on fixed seeds for its half-open bound, for equal draws from equal seeds and for
 * its failure on a range that is not finite, and checks that thread_rng gives each thread its own
 * generator.
 */
#include "platform/random.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace kvd {
namespace {

TEST(Random, UniformStaysInTheHalfOpenRange) {
  Rng rng(7);
  // A range one ulp wide: lo + u * width rounds to hi for half the draws, which must not leak out.
  const double lo = 1.0, hi = std::nextafter(1.0, 2.0);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(uniform(rng, lo, hi), lo);
  for (int i = 0; i < 10000; ++i) {
    double x = uniform(rng, -0.1, 0.1);
    EXPECT_GE(x, -0.1);
    EXPECT_LT(x, 0.1);
  }
}

TEST(Random, SameSeedSameDraws) {
  Rng a(42), b(42);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(uniform(a, 0, 3.141592653589793), uniform(b, 0, 3.141592653589793));
}

TEST(Random, InfiniteRangeFails) {
  Rng rng(1);
  const double inf = std::numeric_limits<double>::infinity();
  // The third pair has finite ends, but hi - lo overflows to infinity, so it fails like the
  // infinite bound; NaN gives a NaN width, which is not finite either.
  for (auto [lo, hi] : {std::pair{0.0, inf}, {0.0, std::nan("")}, {-1e308, 1e308}}) {
    try {
      uniform(rng, lo, hi);
      ADD_FAILURE() << lo << " " << hi;
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.text(), "uniform range is not finite");
    }
  }
}

TEST(Random, ThreadsHaveTheirOwnSequence) {
  double here = uniform(thread_rng(), 0, 1);
  double there = 0;
  std::thread t([&] { there = uniform(thread_rng(), 0, 1); });
  t.join();
  // Two generators seeded separately from std::random_device could draw the same 53-bit value, but
  // the odds are small enough that an equal pair means a shared generator.
  EXPECT_NE(here, there);
}

}  // namespace
}  // namespace kvd
