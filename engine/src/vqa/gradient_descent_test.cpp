#include <cstddef>

#include <gtest/gtest.h>

#include "vqa/optimizer.hpp"
#include "vqa/optimizer_test_cost.hpp"

namespace kvd {
namespace {

using namespace optimizer_test;

// Gradient descent's first steps follow u := g lr + 0.9 u; x := x - u.
TEST(GradientDescent, MomentumSteps) {
  const Point a{1.0, -2.0};
  const Point w{1.0, 0.5};
  auto cost = quadratic(a, w);
  const double lr = 0.1;
  auto r = run(OptimizerType::GradientDescent, config(3, 0.0, 0.0, lr), cost, {0.0, 0.0});
  Point x{0.0, 0.0}, u{0.0, 0.0};
  for (std::size_t t = 0; t < 3; ++t) {
    for (int i = 0; i < 2; ++i) {
      const double g = 2.0 * w[i] * (x[i] - a[i]);
      u[i] = g * lr + 0.9 * u[i];
      x[i] = x[i] - u[i];
    }
    EXPECT_EQ(r.history[t].parameters, x) << "t = " << t;
  }
}

}  // namespace
}  // namespace kvd
