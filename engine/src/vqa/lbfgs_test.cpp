#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "vqa/optimizer.hpp"
#include "vqa/optimizer_frame.hpp"
#include "vqa/optimizer_test_cost.hpp"

namespace kvd {
namespace {

using namespace optimizer_test;
using optimizer_detail::CurvaturePair;
using optimizer_detail::lbfgs_direction;

TEST(LbfgsDirection, WithoutPairsIsTheGradient) {
  const Point g{0.3, -1.25, 7.0};
  EXPECT_EQ(lbfgs_direction(g, {}), g);
}

TEST(LbfgsDirection, OnePairByTheRecursionWrittenOut) {
  const Point s{0.2, -0.1}, y{0.5, -0.4}, g{1.5, 2.0};
  const double sy = s[0] * y[0] + s[1] * y[1];
  const double yy = y[0] * y[0] + y[1] * y[1];
  const double alpha = (1.0 / sy) * (s[0] * g[0] + s[1] * g[1]);
  Point r{g[0] - alpha * y[0], g[1] - alpha * y[1]};
  r = {r[0] * (sy / yy), r[1] * (sy / yy)};
  const double beta = (1.0 / sy) * (y[0] * r[0] + y[1] * r[1]);
  r = {(alpha - beta) * s[0] + r[0], (alpha - beta) * s[1] + r[1]};
  EXPECT_EQ(lbfgs_direction(g, {CurvaturePair{s, y}}), r);
}

// Two pairs, the recursion unrolled: newest first down, gamma from the newest, oldest first up.
TEST(LbfgsDirection, TwoPairsByTheRecursionWrittenOut) {
  const Point s0{0.2, -0.1}, y0{0.5, -0.4}, s1{-0.3, 0.25}, y1{-0.2, 0.9}, g{1.5, 2.0};
  auto dot = [](const Point& a, const Point& b) { return a[0] * b[0] + a[1] * b[1]; };
  Point q = g;
  const double alpha1 = (1.0 / dot(s1, y1)) * dot(s1, q);
  q = {q[0] - alpha1 * y1[0], q[1] - alpha1 * y1[1]};
  const double alpha0 = (1.0 / dot(s0, y0)) * dot(s0, q);
  q = {q[0] - alpha0 * y0[0], q[1] - alpha0 * y0[1]};
  const double gamma = dot(s1, y1) / dot(y1, y1);
  Point r{q[0] * gamma, q[1] * gamma};
  const double beta0 = (1.0 / dot(s0, y0)) * dot(y0, r);
  r = {(alpha0 - beta0) * s0[0] + r[0], (alpha0 - beta0) * s0[1] + r[1]};
  const double beta1 = (1.0 / dot(s1, y1)) * dot(y1, r);
  r = {(alpha1 - beta1) * s1[0] + r[0], (alpha1 - beta1) * s1[1] + r[1]};
  EXPECT_EQ(lbfgs_direction(g, {CurvaturePair{s0, y0}, CurvaturePair{s1, y1}}), r);
}

// Whatever the older pairs, the inverse-Hessian estimate maps the newest y onto the newest s.
TEST(LbfgsDirection, SatisfiesTheNewestSecantEquation) {
  std::deque<CurvaturePair> pairs{
      {{1.0, 0.0, 0.5}, {2.0, 0.3, 1.0}},
      {{0.0, 1.0, -0.2}, {0.1, 3.0, -0.5}},
      {{0.3, -0.4, 1.0}, {0.5, -1.0, 2.5}},
  };
  const Point r = lbfgs_direction(pairs.back().y, pairs);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[j], pairs.back().s[j], 1e-12);
  // With the pairs in the other order the newest pair is a different one.
  std::reverse(pairs.begin(), pairs.end());
  const Point r2 = lbfgs_direction(pairs.back().y, pairs);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(r2[j], pairs.back().s[j], 1e-12);
}

// Each step of a run uses the min(t, 10) newest pairs made from its own points and gradients.
TEST(Lbfgs, StepsUseTheTenNewestPairs) {
  const Point a{0.5, -1.0, 2.0, 0.0};
  const Point w{1.0, 2.0, 5.0, 0.3};
  auto cost = quadratic(a, w);
  const double lr = 0.05;
  auto r = run(OptimizerType::LBFGS, config(14, 0.0, -1.0, lr), cost, {0.0, 0.0, 0.0, 1.0});
  ASSERT_EQ(r.history.size(), 14u);

  auto grad = [&](const Point& x) { return cost->gradient(x, GradientMethod::ParameterShift); };
  auto step = [&](const Point& x, const Point& r_dir) {
    Point out(x.size());
    for (std::size_t j = 0; j < x.size(); ++j) out[j] = x[j] - r_dir[j] * lr;
    return out;
  };
  std::deque<CurvaturePair> all;  // every pair, never dropped
  for (std::size_t t = 0; t + 1 < r.history.size(); ++t) {
    const Point& x = r.history[t].parameters;
    if (t >= 1) {
      const Point& px = r.history[t - 1].parameters;
      const Point g = grad(x), pg = grad(px);
      CurvaturePair p{Point(4), Point(4)};
      for (int j = 0; j < 4; ++j) {
        p.s[j] = x[j] - px[j];
        p.y[j] = g[j] - pg[j];
      }
      all.push_back(p);
    }
    const std::size_t k = std::min<std::size_t>(t, 10);
    const std::deque<CurvaturePair> newest(all.end() - static_cast<std::ptrdiff_t>(k), all.end());
    const Point expected = step(x, lbfgs_direction(grad(x), newest));
    EXPECT_EQ(r.history[t + 1].parameters, expected) << "t = " << t;
    if (t == 11) {
      // Keeping the first pair would have given another step.
      EXPECT_NE(step(x, lbfgs_direction(grad(x), all)), expected);
    }
    for (double v : expected) EXPECT_TRUE(std::isfinite(v));
  }
}

// A pair with s . y = 0 makes infinities that run on; it is not a failure.
TEST(Lbfgs, ZeroCurvatureRunsOnWithoutFailing) {
  auto fixed_grad = [](std::span<const double> x) { return std::vector<double>(x.size(), 1.0); };
  auto r = run(OptimizerType::LBFGS, config(5, 0.0, -1.0, 0.1), constant(2.0, fixed_grad), {0.0, 0.0});
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.iterations, 5u);
  EXPECT_EQ(r.params, (Point{0.0, 0.0}));
  EXPECT_EQ(r.cost, 2.0);
  EXPECT_FALSE(std::isfinite(r.history[4].parameters[0]));
}

}  // namespace
}  // namespace kvd
