/*
 * Tests the MaxCut cost matrix on the standard and small graphs, and the fixed QAOA settings from
 * make and maxcut_qaoa. It also runs full solves, checking that depth and the iteration limit
 * reach the run and that a seed reproduces a solve exactly while leaving the thread generator
 * untouched. An unseeded solve must consume exactly the expected draws. Solve output on stdout is
 * captured so its report lines can be checked.
 */
#include "optimizer/maxcut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "test_support/capture_fd.hpp"

namespace kvd {
namespace {

using test_support::capture_fd;
using test_support::split_lines;

// Compares doubles by bit pattern, so -0.0 and 0.0 count as different.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

TEST(MaxCutCostMatrix, StandardGraphAndOutOfRangeEdges) {
  KorvelanGraph g = KorvelanGraph::make();
  const Operator c = maxcut_cost_matrix(g);
  for (std::size_t r = 0; r < kDim; ++r)
    for (std::size_t col = 0; col < kDim; ++col)
      EXPECT_EQ(c[entry(r, col)], (Complex{r == col ? -6.0 : 0.5, 0.0})) << r << "," << col;
  // Ends of 13 and above are skipped, so these edges leave the matrix unchanged.
  g.edges.push_back({3, 13});
  g.edges.push_back({20, 40});
  EXPECT_EQ(maxcut_cost_matrix(g), c);
}

TEST(MaxCutCostMatrix, MinusHalfTheLaplacianOfASmallGraph) {
  KorvelanGraph g;
  g.edges = {{0, 1}, {1, 2}, {2, 12}};
  const Operator c = maxcut_cost_matrix(g);
  Operator expected{};
  auto add = [&](std::size_t r, std::size_t col, double v) { expected[entry(r, col)].re += v; };
  for (auto [u, v] : g.edges) {
    add(u, u, -0.5);
    add(v, v, -0.5);
    add(u, v, 0.5);
    add(v, u, 0.5);
  }
  EXPECT_EQ(c, expected);
  // Node 1 ends two edges, giving 2 * -0.5 = -1. Node 5 ends none and stays 0.
  EXPECT_EQ(c[entry(1, 1)].re, -1.0);
  EXPECT_EQ(c[entry(12, 2)].re, 0.5);
  EXPECT_EQ(c[entry(5, 5)].re, 0.0);
}

TEST(MaxCutCostMatrix, UniformStateIsMappedToRoundingResidues) {
  const Operator c = maxcut_cost_matrix(KorvelanGraph::make());
  const QuantumState u = QuantumState::uniform_superposition();
  // Each row of the standard matrix sums to -6 + 12 * 0.5 = 0, so C times the uniform state is
  // zero in exact arithmetic. The floating-point sums leave tiny positive residues, which are
  // pinned here exactly.
  const QuantumState cu = u.apply_operator(c);
  for (const Complex& a : cu.amplitudes) {
    EXPECT_GE(a.re, 2.220446049250313e-16);
    EXPECT_LE(a.re, 4.440892098500626e-16);
    EXPECT_EQ(a.im, 0.0);
  }
  EXPECT_EQ(u.expectation_value(c), (Complex{1.077721626823348e-15, 0.0}));
}

TEST(MaxCutSolver, Defaults) {
  const MaxCutSolver s = MaxCutSolver::make(KorvelanGraph::make());
  EXPECT_FALSE(s.seed.has_value());
  EXPECT_EQ(s.depth, 3u);
  EXPECT_EQ(s.max_iterations, 100u);
  EXPECT_EQ(s.tolerance, 1e-6);
  const QAOAConfig& c = s.qaoa.config;
  EXPECT_EQ(c.depth, 3u);
  EXPECT_EQ(c.optimizer_type, OptimizerType::NelderMead);
  EXPECT_EQ(c.optimizer_config.max_iterations, 100u);
  EXPECT_EQ(c.optimizer_config.tolerance, 1e-6);
  EXPECT_EQ(c.optimizer_config.energy_tolerance, 0.001);
  EXPECT_EQ(c.optimizer_config.learning_rate, 0.05);
  EXPECT_EQ(c.optimizer_config.gradient_method, GradientMethod::FiniteDifference);
  EXPECT_FALSE(c.optimizer_config.verbose);
  EXPECT_FALSE(s.qaoa.classical_optimum.has_value());
  EXPECT_EQ(*s.qaoa.cost_hamiltonian, maxcut_cost_matrix(KorvelanGraph::make()));
  EXPECT_EQ(*s.qaoa.mixer, exchange_mixer());
}

// Only the depth and the iteration limit vary; the rest is the solver's configuration.
TEST(MaxCutQaoa, DepthAndIterationLimitAsGivenTheRestAsTheSolvers) {
  const KorvelanGraph g = KorvelanGraph::make();
  const QAOA solver = MaxCutSolver::make(g).qaoa;
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1, 1}, {3, 100}, {8, 500}, {2, 7}};
  for (const auto& [depth, max_iterations] : cases) {
    const QAOA q = maxcut_qaoa(g, depth, max_iterations);
    EXPECT_EQ(q.config.depth, depth);
    EXPECT_EQ(q.config.optimizer_config.max_iterations, max_iterations);
    EXPECT_EQ(q.config.optimizer_type, solver.config.optimizer_type);
    const OptimizerConfig& c = q.config.optimizer_config;
    const OptimizerConfig& d = solver.config.optimizer_config;
    EXPECT_EQ(c.tolerance, d.tolerance);
    EXPECT_EQ(c.energy_tolerance, d.energy_tolerance);
    EXPECT_EQ(c.learning_rate, d.learning_rate);
    EXPECT_EQ(c.gradient_method, d.gradient_method);
    EXPECT_EQ(c.verbose, d.verbose);
    EXPECT_FALSE(q.classical_optimum.has_value());
    EXPECT_EQ(*q.cost_hamiltonian, maxcut_cost_matrix(g));
    EXPECT_EQ(*q.mixer, exchange_mixer());
  }
}

void expect_consistent(const MaxCutResult& r) {
  EXPECT_EQ(bits(r.cut_value), bits(-r.meta.final_cost));
  const auto trues = std::count(r.assignment.begin(), r.assignment.end(), true);
  // Six trues follow from kDim / 2, and partition_sizes lists the false count first.
  EXPECT_EQ(trues, 6);
  EXPECT_EQ(r.meta.partition_sizes,
            (std::pair<std::uint64_t, std::uint64_t>{7, 6}));
}

TEST(MaxCutSolver, DepthAndIterationLimitReachTheRun) {
  MaxCutSolver s = MaxCutSolver::make(KorvelanGraph::make());
  s.depth = 5;
  s.max_iterations = 20;
  MaxCutResult r;
  const auto lines = split_lines(capture_fd(1, [&] { r = std::move(s).solve(); }));
  // The solve prints 16 lines. The parameter count is 2 * depth, which is 10 for depth 5.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[3], "QAOA Depth (p):         5");
  EXPECT_EQ(lines[4], "Number of Parameters:   10");
  EXPECT_EQ(r.meta.depth, 5u);
  EXPECT_LE(r.meta.iterations, 20u);
  EXPECT_EQ(lines[12], "Iterations:             " + std::to_string(r.meta.iterations));
  expect_consistent(r);
}

TEST(MaxCutSolver, SeedRepeatsTheSolveAndLeavesTheThreadGeneratorAlone) {
  auto solve_seeded = [](std::uint64_t seed, std::string* out) {
    MaxCutSolver s = MaxCutSolver::make(KorvelanGraph::make());
    s.seed = seed;
    MaxCutResult r;
    *out = capture_fd(1, [&] { r = std::move(s).solve(); });
    return r;
  };
  // Copies the thread generator's state, to show the seeded solves leave it alone.
  const Rng before = thread_rng();
  std::string out1, out2, out3;
  const MaxCutResult a = solve_seeded(42, &out1);
  const MaxCutResult b = solve_seeded(42, &out2);
  EXPECT_EQ(thread_rng(), before);
  EXPECT_EQ(out1, out2);
  EXPECT_EQ(a.assignment, b.assignment);
  EXPECT_EQ(bits(a.cut_value), bits(b.cut_value));
  EXPECT_EQ(bits(a.approximation_ratio), bits(b.approximation_ratio));
  EXPECT_EQ(bits(a.meta.final_cost), bits(b.meta.final_cost));
  EXPECT_EQ(a.meta.iterations, b.meta.iterations);
  EXPECT_EQ(a.meta.converged, b.meta.converged);
  EXPECT_EQ(a.meta.depth, 3u);
  expect_consistent(a);

  // The seeded generator gives first the run's angles, then the shots; the six most frequent
  // nodes (ties to the lower index) are true.
  const MaxCutSolver ref = MaxCutSolver::make(KorvelanGraph::make());
  Rng rng(42);
  QAOAResult run;
  // The reference uses the same seed in the same order, run first and then 100 shots, so it must
  // reach the same cost and shots as the solve.
  capture_fd(1, [&] { run = ref.qaoa.run(rng); });
  EXPECT_EQ(bits(run.optimal_cost), bits(a.meta.final_cost));
  const auto shots = ref.qaoa.sample(run.optimal_state, 100, rng);
  std::array<int, kDim> counts{};
  for (auto s : shots) ++counts[s];
  for (std::size_t k = 0; k < kDim; ++k) {
    int above = 0;  // nodes ranked before k
    for (std::size_t j = 0; j < kDim; ++j)
      above += counts[j] > counts[k] || (counts[j] == counts[k] && j < k);
    EXPECT_EQ(a.assignment[k], above < 6) << "node " << k;
  }

  // Another seed draws other angles.
  const MaxCutResult c = solve_seeded(43, &out3);
  // Only one of the two has to differ, since another seed may still yield the same assignment.
  EXPECT_TRUE(bits(c.approximation_ratio) != bits(a.approximation_ratio) ||
              c.assignment != a.assignment);
}

TEST(MaxCutSolver, WithoutSeedDrawsFromTheThreadGenerator) {
  const Rng before = thread_rng();
  MaxCutSolver s = MaxCutSolver::make(KorvelanGraph::make());
  s.depth = 1;
  s.max_iterations = 5;
  MaxCutResult r;
  capture_fd(1, [&] { r = std::move(s).solve(); });
  // Two starting angles, then 100 shots, one draw each.
  Rng replay = before;
  // Replaying the draws on a copy must end on the thread generator's state, so the solve consumed
  // no draws beyond these.
  for (int k = 0; k < 102; ++k) (void)uniform(replay, 0.0, 1.0);
  EXPECT_EQ(thread_rng(), replay);
  expect_consistent(r);
}

}  // namespace
}  // namespace kvd
