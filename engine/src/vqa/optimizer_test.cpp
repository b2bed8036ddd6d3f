/*
 * Checks VQAOptimizer's Adam, L-BFGS and gradient-descent loops, and Nelder-Mead where noted,
 * against the logging cost functions from the test helpers. Each test builds a LambdaCost and runs
 * the optimizer through run or run_captured. It then compares the returned OptimizationResult, the
 * captured standard output, and the cost's own log of evaluated points and gradient calls. The
 * cases cover edges the loops share: zero iterations, empty parameters, zero or NaN gradients,
 * zero and negative tolerances, ties in cost, short gradients and failures thrown from evaluate.
 * Progress lines and convergence messages are compared character for character, so any change to
 * their wording or number format shows up here.
 */
#include "vqa/optimizer.hpp"

#include <cmath>
#include <cstdint>
#include <format>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/number_format.hpp"
#include "vqa/optimizer_frame.hpp"
#include "vqa/optimizer_test_cost.hpp"

namespace kvd {
namespace {

using namespace optimizer_test;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The three methods that consume gradients; Nelder-Mead has no gradient calls or progress lines to
// count, so it joins only the failure and minimisation tests.
const OptimizerType kGradientMethods[] = {OptimizerType::Adam, OptimizerType::LBFGS,
                                          OptimizerType::GradientDescent};

TEST(OptimizerFrame, GradientNormStartsFromNegativeZero) {
  using optimizer_detail::gradient_norm;
  EXPECT_TRUE(std::signbit(gradient_norm({})));
  EXPECT_EQ(gradient_norm(std::vector<double>{3.0, -4.0}), 5.0);
  EXPECT_FALSE(std::signbit(gradient_norm(std::vector<double>{-0.0, 0.0})));
  EXPECT_TRUE(std::isnan(gradient_norm(std::vector<double>{1.0, kNaN})));
}

// With max_iterations 0 no loop body runs. The start point comes back unchanged, nothing is
// printed even with verbose on, no gradient is taken and converged stays false.
TEST(Optimizer, MaxIterationsZeroRunsNoIteration) {
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    auto cost = quadratic({0.0, 0.0}, {1.0, 1.0});
    auto [r, out] = run_captured(type, config(0, 1e-6, 1e-3, 0.1, true), cost, {1.0, 2.0});
    EXPECT_EQ(r.params, (Point{1.0, 2.0}));
    EXPECT_EQ(r.iterations, 0u);
    EXPECT_EQ(r.function_evaluations, 0u);
    EXPECT_TRUE(r.history.empty());
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(out, "");
    EXPECT_EQ(cost->gradient_calls(), 0);
    // The methods differ here. L-BFGS's best cost is its starting evaluation, 1^2 + 2^2 = 5. Adam
    // and gradient descent evaluated nothing, so they report their initial best of infinity.
    if (type == OptimizerType::LBFGS) {
      // The starting cost is still computed.
      EXPECT_EQ(cost->evaluated(), (std::vector<Point>{{1.0, 2.0}}));
      EXPECT_EQ(r.cost, 5.0);
    } else {
      EXPECT_TRUE(cost->evaluated().empty());
      EXPECT_EQ(r.cost, kInf);
    }
  }
}

// With no parameters the gradient is empty and its norm is -0.0, as the first test shows. That
// value passes the gradient test at the first iteration, so one evaluation is counted and one
// record kept, its norm still carrying the negative sign.
TEST(Optimizer, EmptyParametersConvergeOnTheGradientAtOnce) {
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    auto r = run(type, config(50, 1e-6, 1e-3, 0.1), constant(2.5), {});
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.iterations, 1u);
    EXPECT_EQ(r.function_evaluations, 1u);
    EXPECT_TRUE(r.params.empty());
    EXPECT_EQ(r.cost, 2.5);
    ASSERT_EQ(r.history.size(), 1u);
    ASSERT_TRUE(r.history[0].gradient_norm.has_value());
    EXPECT_EQ(*r.history[0].gradient_norm, 0.0);
    EXPECT_TRUE(std::signbit(*r.history[0].gradient_norm));
  }
}

// NoGradient: every gradient is zero, so the gradient test passes at t = 0 with 2n + 1 counted.
TEST(Optimizer, NoGradientConvergesAtTheFirstIteration) {
  // Each case holds a method's exact printout and how many real evaluate calls it makes on the
  // cost.
  struct Case {
    OptimizerType type;
    std::string expected_out;
    int evaluations;
  };
  // At iteration 0 Adam prints ΔE = inf. L-BFGS prints 0 because it compares with its own starting
  // cost, which it evaluated before the loop and which is why it logs 2 evaluations. Gradient
  // descent prints no ΔE, and its message does not name a test.
  const Case cases[] = {
      {OptimizerType::Adam,
       "ADAM Iter 0: cost = 5.00000000, |∇| = 0.000000e0, ΔE = inf\n"
       "Converged (gradient) after 1 iterations\n",
       1},
      {OptimizerType::LBFGS,
       "L-BFGS Iter 0: cost = 5.00000000, |∇| = 0.000000e0, ΔE = 0.000000e0\n"
       "Converged (gradient) after 1 iterations\n",
       2},
      {OptimizerType::GradientDescent,
       "GradientDescent Iter 0: cost = 5.00000000, |∇| = 0.000000e0\n"
       "Converged after 1 iterations\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(printed_name(c.type));
    // At {1, 2, 0} this quadratic is 1 + 4 + 0 = 5, the cost every case prints.
    auto cost = quadratic({0.0, 0.0, 0.0}, {1.0, 1.0, 1.0});
    auto cfg = config(100, 1e-6, 1e-3, 0.1, true, GradientMethod::NoGradient);
    auto [r, out] = run_captured(c.type, cfg, cost, {1.0, 2.0, 0.0});
    EXPECT_EQ(out, c.expected_out);
    EXPECT_TRUE(r.converged);
    EXPECT_EQ(r.iterations, 1u);
    // The counted total is 2n + 1 = 7 for n = 3, while the cost's log holds only one or two
    // points, so function_evaluations is not a tally of evaluate calls.
    EXPECT_EQ(r.function_evaluations, 7u);
    EXPECT_EQ(r.params, (Point{1.0, 2.0, 0.0}));
    EXPECT_EQ(r.cost, 5.0);
    EXPECT_EQ(static_cast<int>(cost->evaluated().size()), c.evaluations);
    // Exactly one gradient call is made. LambdaCost sends NoGradient to the base class, so the
    // quadratic's analytic gradient is not used.
    EXPECT_EQ(cost->gradient_calls(), 1);
  }
}

// A verbose 25-iteration run prints progress for t = 0, 10 and 20 only, with the values the
// history holds; nothing when not verbose.
TEST(Optimizer, ProgressLinesEveryTenIterations) {
  for (OptimizerType type : kGradientMethods) {
    for (bool verbose : {true, false}) {
      SCOPED_TRACE(std::format("{} verbose={}", printed_name(type), verbose));
      auto cost = quadratic({0.5, -1.0}, {1.0, 3.0});
      // Tolerances of 0 never pass.
      auto [r, out] = run_captured(type, config(25, 0.0, 0.0, 0.01, verbose), cost, {2.0, 1.0});
      // With both tolerances 0, all 25 iterations run and each leaves one history record.
      ASSERT_EQ(r.history.size(), 25u);
      EXPECT_EQ(r.iterations, 25u);
      EXPECT_FALSE(r.converged);
      // Five counted evaluations per iteration, matching 2n + 1 for n = 2.
      EXPECT_EQ(r.function_evaluations, 25u * 5u);
      std::string expected;
      for (std::size_t t : {0u, 10u, 20u}) {
        const IterationRecord& rec = r.history[t];
        EXPECT_EQ(rec.iteration, t);
        const std::string c = format_fixed(rec.cost, 8);
        const std::string g = format_exp(*rec.gradient_norm, 6);
        // ΔE is measured against the previous record's cost. At t = 0 Adam measures against
        // infinity and L-BFGS against its own cost, giving inf and 0.
        const double prev = t == 0 ? (type == OptimizerType::Adam ? kInf : rec.cost) : r.history[t - 1].cost;
        const std::string de = format_exp(std::abs(rec.cost - prev), 6);
        switch (type) {
          case OptimizerType::Adam:
            expected += std::format("ADAM Iter {}: cost = {}, |∇| = {}, ΔE = {}\n", t, c, g, de);
            break;
          case OptimizerType::LBFGS:
            expected += std::format("L-BFGS Iter {}: cost = {}, |∇| = {}, ΔE = {}\n", t, c, g, de);
            break;
          // Gradient descent prints no ΔE field.
          default:
            expected += std::format("GradientDescent Iter {}: cost = {}, |∇| = {}\n", t, c, g);
        }
      }
      EXPECT_EQ(out, verbose ? expected : "");
      // These two ΔE spellings come only from the t = 0 line.
      if (type == OptimizerType::Adam && verbose) {
        EXPECT_NE(out.find("ΔE = inf\n"), std::string::npos);
      }
      if (type == OptimizerType::LBFGS && verbose) {
        EXPECT_NE(out.find("ΔE = 0.000000e0\n"), std::string::npos);
      }
      // elapsed_seconds is a running clock that never decreases from one record to the next.
      for (std::size_t t = 1; t < r.history.size(); ++t) {
        EXPECT_GE(r.history[t].elapsed_seconds, r.history[t - 1].elapsed_seconds);
      }
      EXPECT_GE(r.history[0].elapsed_seconds, 0.0);
    }
  }
}

// A constant cost with a zero gradient and tolerance 0: Adam and L-BFGS pass the energy test at
// t = 1, gradient descent never converges.
TEST(Optimizer, EnergyTestFromTheSecondIteration) {
  auto zero_grad = [](std::span<const double> x) { return std::vector<double>(x.size(), 0.0); };
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    // Tolerance 0 keeps the gradient test from passing, so convergence can come only from the
    // energy test with tolerance 1e-3.
    auto [r, out] = run_captured(type, config(7, 0.0, 1e-3, 0.1, true), constant(1.0, zero_grad), {0.3});
    // Gradient descent has no energy test, so it runs all 7 iterations and prints only its t = 0
    // line.
    if (type == OptimizerType::GradientDescent) {
      EXPECT_FALSE(r.converged);
      EXPECT_EQ(r.iterations, 7u);
      EXPECT_EQ(out, "GradientDescent Iter 0: cost = 1.00000000, |∇| = 0.000000e0\n");
    } else {
      EXPECT_TRUE(r.converged);
      EXPECT_EQ(r.iterations, 2u);
      EXPECT_EQ(r.history.size(), 2u);
      // Two iterations with one parameter count 2 * (2 * 1 + 1) = 6 evaluations.
      EXPECT_EQ(r.function_evaluations, 6u);
      const std::string name = type == OptimizerType::Adam ? "ADAM" : "L-BFGS";
      // Both stop at t = 1, even though L-BFGS already shows ΔE = 0 at t = 0.
      const std::string de = type == OptimizerType::Adam ? "inf" : "0.000000e0";
      EXPECT_EQ(out, std::format("{} Iter 0: cost = 1.00000000, |∇| = 0.000000e0, ΔE = {}\n"
                                 "Converged (energy) after 2 iterations\n",
                                 name, de));
    }
  }
}

// A negative tolerance disables the gradient test even for a zero gradient norm.
TEST(Optimizer, NegativeToleranceNeverPassesTheGradientTest) {
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    // Both tolerances are -1, and a zero norm still fails a negative tolerance, so all 4
    // iterations run.
    auto r = run(type, config(4, -1.0, -1.0, 0.1, false, GradientMethod::NoGradient), constant(1.0), {0.0});
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.iterations, 4u);
  }
}

// Equal costs never replace the best: the earliest evaluated point stays.
TEST(Optimizer, EqualCostsKeepTheEarliestBest) {
  // A unit gradient makes every step move the point without ever changing the constant cost.
  auto unit_grad = [](std::span<const double> x) { return std::vector<double>(x.size(), 1.0); };
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    auto cost = constant(4.0, unit_grad);
    // Energy tolerance -1 and tolerance 0 keep both tests from passing, so all 5 iterations run.
    auto r = run(type, config(5, 0.0, -1.0, 0.1), cost, {1.0, -1.0});
    EXPECT_EQ(r.params, (Point{1.0, -1.0}));
    EXPECT_EQ(r.cost, 4.0);
    const std::vector<Point> seen = cost->evaluated();
    EXPECT_NE(seen.back(), seen.front());  // the point did move
  }
}

// NaN costs never become the best and never converge.
TEST(Optimizer, NaNCostsRunToTheLimit) {
  // A NaN cost and a NaN gradient: comparisons with NaN are false, so neither test passes and no
  // evaluation replaces the best.
  auto nan_grad = [](std::span<const double> x) { return std::vector<double>(x.size(), kNaN); };
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    auto r = run(type, config(6, 1e-3, 1e-3, 0.1), constant(kNaN, nan_grad), {0.25});
    EXPECT_FALSE(r.converged);
    EXPECT_EQ(r.iterations, 6u);
    // No cost ever became best, so the start point 0.25 is returned.
    EXPECT_EQ(r.params, Point{0.25});
    // L-BFGS's best is its starting NaN cost; Adam and gradient descent keep infinity.
    if (type == OptimizerType::LBFGS) {
      EXPECT_TRUE(std::isnan(r.cost));  // the starting cost
    } else {
      EXPECT_EQ(r.cost, kInf);
    }
  }
}

// Adam's and gradient descent's history holds the point after each step; the best params are
// the point at which the best cost was evaluated, before its step. L-BFGS records the evaluated
// point.
TEST(Optimizer, BestPointIsTheEvaluatedPoint) {
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    auto cost = quadratic({0.0, 0.0}, {1.0, 1.0});
    // Both tests are disabled, so exactly 6 iterations run at learning rate 0.05.
    auto r = run(type, config(6, 0.0, -1.0, 0.05), cost, {1.0, 1.5});
    const std::vector<Point> seen = cost->evaluated();
    const std::size_t offset = type == OptimizerType::LBFGS ? 1 : 0;  // L-BFGS's starting cost
    // One logged point per iteration, plus L-BFGS's starting one. The analytic gradient adds no
    // evaluate calls.
    ASSERT_EQ(seen.size(), 6u + offset);
    // The cost falls every iteration, so the last evaluated point is the best.
    for (std::size_t t = 1; t < 6; ++t) EXPECT_LT(r.history[t].cost, r.history[t - 1].cost);
    EXPECT_EQ(r.params, seen.back());
    EXPECT_EQ(r.cost, r.history[5].cost);
    // For Adam and gradient descent, record t holds the point stepped from seen[t], which the next
    // iteration evaluates as seen[t + 1]. The sixth step's point is never evaluated, so it differs
    // from seen[5].
    for (std::size_t t = 0; t < 6; ++t) {
      const Point& recorded = r.history[t].parameters;
      if (type == OptimizerType::LBFGS) {
        EXPECT_EQ(recorded, seen[t + offset]);
      } else if (t + 1 < 6) {
        EXPECT_EQ(recorded, seen[t + 1]);  // the stepped point is the next one evaluated
      } else {
        EXPECT_NE(recorded, seen[t]);
      }
    }
  }
}

// The cost returns a one-element gradient for two parameters. Each method reads the second element
// and fails with an index failure naming index 1 and length 1, so optimize never returns.
TEST(Optimizer, ShortGradientIsAnIndexFailure) {
  auto short_grad = [](std::span<const double>) { return std::vector<double>{0.5}; };
  for (OptimizerType type : kGradientMethods) {
    SCOPED_TRACE(printed_name(type));
    auto cost = constant(1.0, short_grad);
    EXPECT_EQ(failure_text([&] { run(type, config(3, 0.0, -1.0, 0.1), cost, {0.0, 0.0}); }),
              "index 1 is out of range for length 1");
  }
}

// evaluate throws through fail(), and each method, Nelder-Mead included, lets that failure end
// optimize with the cost's text.
TEST(Optimizer, FailureInsideEvaluateEndsTheCall) {
  auto throwing = std::make_shared<LambdaCost>([](std::span<const double>) -> double {
    fail("cost exploded");
  });
  for (OptimizerType type : {OptimizerType::Adam, OptimizerType::NelderMead, OptimizerType::LBFGS,
                             OptimizerType::GradientDescent}) {
    SCOPED_TRACE(printed_name(type));
    EXPECT_EQ(failure_text([&] { run(type, config(3, 0.0, -1.0, 0.1), throwing, {0.0}); }),
              "cost exploded");
    EXPECT_EQ(throwing.use_count(), 1);  // the optimizer's reference was released
  }
}

// Every method reaches the minimum of a convex quadratic.
TEST(Optimizer, EveryMethodMinimisesAQuadratic) {
  // Each method gets its own settings and the per-coordinate accuracy its result must reach.
  struct Case {
    OptimizerType type;
    OptimizerConfig cfg;
    double accuracy;
  };
  const Case cases[] = {
      {OptimizerType::Adam, config(3000, 1e-6, 1e-14, 0.02), 1e-3},
      {OptimizerType::NelderMead, config(2000, 1e-12, 0.0, 0.0), 1e-4},
      {OptimizerType::LBFGS, config(2000, 1e-8, 0.0, 0.2), 1e-6},
      {OptimizerType::GradientDescent, config(2000, 1e-8, 0.0, 0.02), 1e-6},
  };
  // The minimum is a, weighted 1, 2 and 0.5, and reached from the origin; its cost is 0.
  const Point a{0.7, -1.3, 0.2};
  for (const Case& c : cases) {
    SCOPED_TRACE(printed_name(c.type));
    auto r = run(c.type, c.cfg, quadratic(a, {1.0, 2.0, 0.5}), {0.0, 0.0, 0.0});
    ASSERT_EQ(r.params.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.params[i], a[i], c.accuracy);
    EXPECT_LT(r.cost, 1e-6);
    // Adam only has to land near a within 3000 iterations; the others must also report
    // convergence.
    if (c.type != OptimizerType::Adam) {
      EXPECT_TRUE(r.converged);
    }
  }
}

// The base class's forward-difference gradient drives gradient descent to the minimum too.
TEST(Optimizer, GradientDescentWithTheForwardDifference) {
  // No gradient lambda is given, so every gradient call goes to CostFunction::gradient. The
  // minimum is (1, -0.5) with cost 0.
  auto cost = std::make_shared<LambdaCost>([](std::span<const double> x) {
    return (x[0] - 1.0) * (x[0] - 1.0) + (x[1] + 0.5) * (x[1] + 0.5);
  });
  auto r = run(OptimizerType::GradientDescent, config(1000, 1e-5, 0.0, 0.05), cost, {0.0, 0.0});
  EXPECT_TRUE(r.converged);
  EXPECT_NEAR(r.params[0], 1.0, 1e-4);
  EXPECT_NEAR(r.params[1], -0.5, 1e-4);
}

}  // namespace
}  // namespace kvd
