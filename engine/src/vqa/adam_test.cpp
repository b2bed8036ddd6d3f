/*
 * Tests Adam in three ways: the 32-bit wrap of its bias exponent, a bit-for-bit replay of its
 * update rule on a quadratic cost, and its convergence on a sinusoidal cost with the
 * parameter-shift gradient.
 */
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "vqa/optimizer.hpp"
#include "vqa/optimizer_frame.hpp"
#include "vqa/optimizer_test_cost.hpp"

namespace kvd {
namespace {

using namespace optimizer_test;

TEST(OptimizerFrame, AdamBiasExponentWrapsAtThirtyTwoBits) {
  using optimizer_detail::adam_bias_exponent;
  EXPECT_EQ(adam_bias_exponent(0), 1.0);
  EXPECT_EQ(adam_bias_exponent(9), 10.0);
  // 0x7fffffff + 1 is 0x80000000, which reads as -2^31 when signed.
  EXPECT_EQ(adam_bias_exponent(0x7fffffffULL), -2147483648.0);
  // 0xffffffff + 1 wraps to 0 in 32 bits.
  EXPECT_EQ(adam_bias_exponent(0xffffffffULL), 0.0);
  EXPECT_EQ(adam_bias_exponent(0x100000000ULL), 1.0);
}

// Adam's steps, bit for bit, from the update rules written out.
TEST(Optimizer, AdamStepsFollowTheUpdateRule) {
  const Point a{0.3, -1.1, 0.77, 2.9};
  const Point w{1.0, 3.0, 0.37, 1.9};
  auto cost = quadratic(a, w);
  const double lr = 0.07;
  constexpr int kSteps = 20;
  auto r = run(OptimizerType::Adam, config(kSteps, 0.0, -1.0, lr), cost, {0.0, 0.1, -0.45, 1.3});
  Point x{0.0, 0.1, -0.45, 1.3};
  Point m(4, 0.0), v(4, 0.0);
  for (int t = 0; t < kSteps; ++t) {
    // t + 1.0 agrees with adam_bias_exponent because t stays far below 2^31.
    const double c1 = 1.0 - std::pow(0.9, t + 1.0);
    const double c2 = 1.0 - std::pow(0.999, t + 1.0);
    for (int i = 0; i < 4; ++i) {
      // This is the gradient the replay takes for the quadratic cost. Each coordinate uses its own
      // weight and centre.
      const double g = 2.0 * w[i] * (x[i] - a[i]);
      m[i] = 0.9 * m[i] + 0.09999999999999998 * g;
      v[i] = 0.999 * v[i] + (0.0010000000000000009 * g) * g;
      x[i] = x[i] - ((m[i] / c1) * lr) / (std::sqrt(v[i] / c2) + 1e-8);
    }
    // Each history entry holds the parameters after that step's update. ASSERT stops at the first
    // mismatch, since every later step would differ too.
    ASSERT_EQ(r.history[t].parameters, x) << "t = " << t;
  }
}

// The base class's parameter-shift gradient is exact for sinusoidal costs: Adam finds the minimum
// of cos(x0) + sin(x1) at (pi, -pi/2).
TEST(Optimizer, AdamWithTheParameterShiftGradient) {
  auto cost = std::make_shared<LambdaCost>(
      [](std::span<const double> x) { return std::cos(x[0]) + std::sin(x[1]); });
  auto r = run(OptimizerType::Adam, config(2000, 1e-6, 1e-12, 0.05, false, GradientMethod::ParameterShift),
               cost, {2.5, -0.5});
  // cos reaches -1 at pi and sin reaches -1 at -pi/2, so the minimum cost is -2.
  EXPECT_NEAR(r.params[0], std::numbers::pi, 1e-3);
  EXPECT_NEAR(r.params[1], -std::numbers::pi / 2, 1e-3);
  EXPECT_NEAR(r.cost, -2.0, 1e-6);
}

}  // namespace
}  // namespace kvd
