/*
 * Checks run_nelder_mead through the test run helpers: set-up evaluations, zero and empty inputs,
 * progress-line cadence, NaN failures, each branch of one step, and convergence on a quadratic.
 * table_cost pins costs to exact points. centroid and combine repeat the method's arithmetic in
 * its own operation order, so expected points compare bit for bit with EXPECT_EQ. Trial points are
 * read back from the cost's evaluation log. The next iteration's recorded best and reflection
 * reveal the simplex a step left.
 */
#include <cmath>
#include <cstdint>
#include <format>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/number_format.hpp"
#include "vqa/optimizer.hpp"
#include "vqa/optimizer_test_cost.hpp"

namespace kvd {
namespace {

using namespace optimizer_test;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr OptimizerType kNM = OptimizerType::NelderMead;

// A cost given by a table of exact points; every other point costs `otherwise`.
std::shared_ptr<LambdaCost> table_cost(std::vector<std::pair<Point, double>> table,
                                       double otherwise = 10.0) {
  // A point matches only if every coordinate is bit-equal. The first matching entry wins, so the
  // three vertices inserted at the front of each StepRules table take precedence.
  return std::make_shared<LambdaCost>([table = std::move(table), otherwise](std::span<const double> x) {
    for (const auto& [p, f] : table) {
      if (Point(x.begin(), x.end()) == p) return f;
    }
    return otherwise;
  });
}

struct Vertex {
  Point x;
  double f;
};

// Divides by the coordinate count, not by best_n.size(). Callers pass exactly the n best vertices,
// so the two agree. Adding v.x[j] + c[j] in the method's order keeps the sums identical.
Point centroid(const std::vector<Vertex>& best_n) {
  const std::size_t n = best_n.front().x.size();
  Point c(n, 0.0);
  for (const Vertex& v : best_n) {
    for (std::size_t j = 0; j < n; ++j) c[j] = v.x[j] + c[j];
  }
  for (double& cj : c) cj = cj / static_cast<double>(n);
  return c;
}

Point combine(const Point& a, const Point& b, auto&& op) {
  Point out(a.size());
  for (std::size_t j = 0; j < a.size(); ++j) out[j] = op(a[j], b[j]);
  return out;
}

// Every vertex costs 3, so the spread 0 is below 1e-6 at t = 0, and iterations is converged_at + 1
// = 1.
TEST(NelderMead, ConstantCostConvergesAtOnce) {
  auto cost = constant(3.0);
  auto [r, out] = run_captured(kNM, config(100, 1e-6, 0.0, 0.0, true), cost, {0.4, -0.2});
  EXPECT_EQ(out, "Nelder-Mead Iter 0: best_cost = 3.00000000\nConverged after 1 iterations\n");
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.iterations, 1u);
  // The frame counts one evaluation per closed iteration, not the three set-up evaluations the
  // cost logged.
  EXPECT_EQ(r.function_evaluations, 1u);
  ASSERT_EQ(r.history.size(), 1u);
  EXPECT_FALSE(r.history[0].gradient_norm.has_value());
  EXPECT_EQ(r.params, (Point{0.4, -0.2}));  // the stable sort keeps the starting point first
  EXPECT_EQ(r.cost, 3.0);
  // The set-up evaluates the start and one vertex per coordinate, stepped by an absolute 0.1.
  EXPECT_EQ(cost->evaluated(), (std::vector<Point>{{0.4, -0.2}, {0.4 + 0.1, -0.2}, {0.4, -0.2 + 0.1}}));
  // The method is derivative-free, so the gradient is never requested.
  EXPECT_EQ(cost->gradient_calls(), 0);
}

// With no iterations, only the final stable sort runs. The tie between (1.1, 1.0) and (1.0, 1.1),
// both cost 1, keeps the earlier one first.
TEST(NelderMead, MaxIterationsZeroReturnsTheEarliestLowestVertex) {
  auto cost = table_cost({{{1.0, 1.0}, 3.0}, {{1.1, 1.0}, 1.0}, {{1.0, 1.1}, 1.0}});
  auto [r, out] = run_captured(kNM, config(0, 1e-6, 0.0, 0.0, true), cost, {1.0, 1.0});
  EXPECT_EQ(out, "");
  EXPECT_EQ(r.params, (Point{1.1, 1.0}));
  EXPECT_EQ(r.cost, 1.0);
  EXPECT_EQ(r.iterations, 0u);
  // No iteration closed, so the count stays 0 although three evaluations were made.
  EXPECT_EQ(r.function_evaluations, 0u);
  EXPECT_TRUE(r.history.empty());
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(cost->evaluated().size(), 3u);
}

// With n = 0 the simplex is one vertex, so its best and worst are the same and the spread is 0.
TEST(NelderMead, EmptyParameters) {
  // A finite cost converges at t = 0.
  auto r = run(kNM, config(5, 1e-6, 0.0, 0.0), constant(2.0), {});
  EXPECT_TRUE(r.converged);
  EXPECT_EQ(r.iterations, 1u);
  EXPECT_TRUE(r.params.empty());
  EXPECT_EQ(r.cost, 2.0);
  // Otherwise the step looks for a second-worst vertex that does not exist.
  const std::string missing = index_out_of_range_text(std::numeric_limits<std::size_t>::max(), 1);
  // Tolerance 0: 0 < 0 is false, so the step indexes n − 1, which wraps to the largest size_t
  // against a size of 1.
  EXPECT_EQ(failure_text([] { run(kNM, config(5, 0.0, 0.0, 0.0), constant(2.0), {}); }), missing);
  // A single vertex is sorted without any comparison, so the NaN reaches no cost_less. |NaN − NaN|
  // < 1 is false, and the run goes on to the same index failure.
  EXPECT_EQ(failure_text([] { run(kNM, config(5, 1.0, 0.0, 0.0), constant(kNaN), {}); }), missing);
}

// With tolerance 0 the run never converges. Verbose prints only at t = 0 and t = 10, the multiples
// of 10.
TEST(NelderMead, VerboseElevenIterationsPrintTwoLines) {
  auto [r, out] = run_captured(kNM, config(11, 0.0, 0.0, 0.0, true), quadratic({1.0, 2.0}, {1.0, 1.0}),
                               {0.0, 0.0});
  ASSERT_EQ(r.history.size(), 11u);
  EXPECT_FALSE(r.converged);
  EXPECT_EQ(r.iterations, 11u);
  EXPECT_EQ(r.function_evaluations, 11u);
  EXPECT_EQ(out, std::format("Nelder-Mead Iter 0: best_cost = {}\nNelder-Mead Iter 10: best_cost = {}\n",
                             format_fixed(r.history[0].cost, 8), format_fixed(r.history[10].cost, 8)));
  for (std::size_t t = 1; t < 11; ++t) EXPECT_LE(r.history[t].cost, r.history[t - 1].cost);
  EXPECT_EQ(r.cost, r.history[10].cost);  // no shrink raised the best: the last best stands
}

// Vertex 0 is the start; vertex at > 0 is the start stepped by 0.1 in coordinate at − 1. Zero
// iterations reach the NaN in the final sort, five in the first loop's sort.
TEST(NelderMead, NaNCostInTheSimplexIsAMissingValue) {
  // Whichever vertex holds the NaN, the sort meets it.
  for (std::size_t at = 0; at < 3; ++at) {
    for (std::uint64_t iterations : {0u, 5u}) {
      SCOPED_TRACE(std::format("NaN at vertex {}, {} iterations", at, iterations));
      Point nan_point{0.0, 0.0};
      // 0.0 + 0.1 is exactly 0.1, so this key matches the set-up vertex.
      if (at > 0) nan_point[at - 1] = 0.1;
      auto cost = table_cost({{nan_point, kNaN}}, 1.0);
      EXPECT_EQ(failure_text([&] { run(kNM, config(iterations, 1e-6, 0.0, 0.0), cost, {0.0, 0.0}); }),
                kMissingValueText);
    }
  }
}

// One iteration's step, from the simplex v0 = (0.17, 0.01) cost 1, v1 = v0 + (0.1, 0) cost 2,
// v2 = v0 + (0, 0.1) cost 3. Each case gives the trial costs and the simplex it must leave, which
// the next iteration's record and reflection reveal. The points are compared bit for bit.
TEST(NelderMead, StepRules) {
  // The + 0.1 expressions repeat the set-up's v[i] + kInitialStep, so these keys equal the
  // evaluated points bit for bit.
  const Vertex v0{{0.17, 0.01}, 1.0}, v1{{0.17 + 0.1, 0.01}, 2.0}, v2{{0.17, 0.01 + 0.1}, 3.0};
  // v2 (cost 3) is the worst, so the centroid is taken over v0 and v1.
  const Point c = centroid({v0, v1});
  const Point xr = combine(c, v2.x, [](double cj, double wj) { return (cj - wj) + cj; });
  const Point xe = combine(xr, c, [](double rj, double cj) { return (rj - cj) + (rj - cj) + cj; });
  const Point xc = combine(v2.x, c, [](double wj, double cj) { return (wj - cj) * 0.5 + cj; });
  // Shrink target: the midpoint of a vertex and the best vertex v0.
  auto halfway = [&](const Point& v) {
    return combine(v, v0.x, [](double vj, double bj) { return (vj - bj) * 0.5 + bj; });
  };
  const Point s1 = halfway(v1.x), s2 = halfway(v2.x);

  struct Case {
    const char* name;
    std::vector<std::pair<Point, double>> trials;
    std::vector<Point> trial_order;  // the evaluations the step makes
    std::vector<Vertex> after;      // the simplex after the step, sorted
  };
  // For example, reflection cost 1 equals f_b. It is kept because 1 < f_s = 2 and 1 >= f_b, and
  // the stable sort leaves v0 ahead of it. NaN trial costs make every comparison false, so they
  // fall to contraction, keep the reflection, or shrink, and never enter the simplex.
  const Case cases[] = {
      {"reflection equal to the best is accepted", {{xr, 1.0}}, {xr}, {v0, {xr, 1.0}, v1}},
      {"reflection equal to the second worst contracts", {{xr, 2.0}, {xc, 1.5}}, {xr, xc},
       {v0, {xc, 1.5}, v1}},
      {"NaN reflection contracts", {{xr, kNaN}, {xc, 1.5}}, {xr, xc}, {v0, {xc, 1.5}, v1}},
      {"better expansion is taken", {{xr, 0.5}, {xe, 0.25}}, {xr, xe}, {{xe, 0.25}, v0, v1}},
      {"equal expansion keeps the reflection", {{xr, 0.5}, {xe, 0.5}}, {xr, xe}, {{xr, 0.5}, v0, v1}},
      {"NaN expansion keeps the reflection", {{xr, 0.5}, {xe, kNaN}}, {xr, xe}, {{xr, 0.5}, v0, v1}},
      {"contraction equal to the worst shrinks", {{xr, 5.0}, {xc, 3.0}, {s1, 1.2}, {s2, 1.1}},
       {xr, xc, s1, s2}, {v0, {s2, 1.1}, {s1, 1.2}}},
      {"NaN contraction shrinks", {{xr, 5.0}, {xc, kNaN}, {s1, 1.2}, {s2, 1.1}}, {xr, xc, s1, s2},
       {v0, {s2, 1.1}, {s1, 1.2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto table = k.trials;
    table.insert(table.begin(), {{v0.x, v0.f}, {v1.x, v1.f}, {v2.x, v2.f}});
    auto cost = table_cost(table);
    // Two iterations: the first makes the step; the second records the sorted best and evaluates
    // its reflection.
    auto r = run(kNM, config(2, 0.0, 0.0, 0.0), cost, v0.x);
    const std::vector<Point> seen = cost->evaluated();
    const std::size_t steps = k.trial_order.size();
    ASSERT_GT(seen.size(), 3 + steps);
    // Evaluations 0 to 2 are the set-up vertices; the step's own trials follow in order.
    EXPECT_EQ(std::vector<Point>(seen.begin() + 3, seen.begin() + 3 + steps), k.trial_order);
    ASSERT_EQ(r.history.size(), 2u);
    EXPECT_EQ(r.history[0].parameters, v0.x);
    EXPECT_EQ(r.history[1].parameters, k.after[0].x);
    EXPECT_EQ(r.history[1].cost, k.after[0].f);
    // The next iteration reflects the worst vertex through the other two.
    const Point c2 = centroid({k.after[0], k.after[1]});
    const Point xr2 = combine(c2, k.after[2].x, [](double cj, double wj) { return (cj - wj) + cj; });
    // Matching the next reflection confirms the other two vertices and which one is now worst.
    EXPECT_EQ(seen[3 + steps], xr2);
  }
}

TEST(NelderMead, MinimisesAShiftedQuadratic) {
  auto cost = quadratic({-0.6, 0.9}, {2.0, 0.5});
  auto r = run(kNM, config(500, 1e-10, 0.0, 0.0), cost, {0.5, 0.5});
  EXPECT_TRUE(r.converged);
  // Nelder-Mead counts one evaluation per iteration.
  EXPECT_EQ(r.function_evaluations, r.iterations);
  EXPECT_NEAR(r.params[0], -0.6, 1e-4);
  EXPECT_NEAR(r.params[1], 0.9, 1e-4);
  // On convergence the method returns simplex[0], the same vertex the last record holds.
  EXPECT_EQ(r.cost, r.history.back().cost);
  EXPECT_EQ(r.params, r.history.back().parameters);
}

}  // namespace
}  // namespace kvd
