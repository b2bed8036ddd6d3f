/*
 * Turns a graph into a MaxCut problem and solves it by QAOA. maxcut_cost_matrix sums each edge's
 * ±0.5 terms, and maxcut_qaoa wraps that matrix with fixed Nelder-Mead settings. solve moves the
 * QAOA out of the solver and reapplies the solver's depth, iteration limit and tolerance. It then
 * runs the QAOA and samples kMaxCutShots shots from the optimal state. One generator serves the
 * run and then the shots, so a seed fixes both.
 */
#include "optimizer/maxcut.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/random.hpp"

namespace kvd {
namespace {

// The nodes drawn most often, kDim / 2 of them, are true; equal counts go to the lower index.
std::array<bool, kDim> assignment_from_shots(const std::vector<std::uint64_t>& shots) {
  std::array<std::uint64_t, kDim> counts{};
  // Each shot is a node index and is tallied directly per node.
  for (std::uint64_t s : shots) ++counts[s];
  std::array<std::size_t, kDim> order{};
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort by descending count keeps equal counts in ascending index order. With nodes 3
  // and 5 both drawn 10 times, node 3 ranks first.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
  std::array<bool, kDim> flags{};
  // kDim / 2 is 6 for 13 nodes, so six flags are true and seven false whatever the counts.
  for (std::size_t k = 0; k < kDim / 2; ++k) flags[order[k]] = true;
  return flags;
}

}  // namespace

Operator maxcut_cost_matrix(const KorvelanGraph& graph) {
  Operator c{};
  for (const auto& [u, v] : graph.edges) {
    // Out-of-range ends are skipped rather than failing. += accumulates, so in the complete graph
    // each diagonal gets 12 * -0.5 = -6.
    if (u >= kDim || v >= kDim) continue;
    c[entry(u, u)].re += -0.5;
    c[entry(v, v)].re += -0.5;
    c[entry(u, v)].re += 0.5;
    c[entry(v, u)].re += 0.5;
  }
  return c;
}

QAOA maxcut_qaoa(const KorvelanGraph& graph, std::uint64_t depth, std::uint64_t max_iterations) {
  QAOABuilder builder;
  builder.config.depth = depth;
  builder.config.optimizer_config = OptimizerConfig{
      .max_iterations = max_iterations,
      .tolerance = 1e-6,
      .energy_tolerance = 0.001,
      .learning_rate = 0.05,
      .gradient_method = GradientMethod::FiniteDifference,
      .verbose = false,
  };
  builder.config.optimizer_type = OptimizerType::NelderMead;
  builder.cost_hamiltonian = std::make_shared<const Operator>(maxcut_cost_matrix(graph));
  return std::move(builder).build();
}

MaxCutSolver MaxCutSolver::make(const KorvelanGraph& graph) {
  MaxCutSolver solver;
  solver.qaoa = maxcut_qaoa(graph, solver.depth, solver.max_iterations);
  return solver;
}

MaxCutResult MaxCutSolver::solve() && {
  // solve consumes the solver. Its depth, max_iterations and tolerance overwrite the QAOA's, so
  // fields changed after make still take effect.
  QAOA run_qaoa = std::move(qaoa);
  run_qaoa.config.depth = depth;
  run_qaoa.config.optimizer_config.max_iterations = max_iterations;
  run_qaoa.config.optimizer_config.tolerance = tolerance;

  std::optional<Rng> seeded;
  if (seed) seeded.emplace(*seed);
  // Without a seed, the thread's generator is drawn from and advanced.
  Rng& rng = seeded ? *seeded : thread_rng();

  QAOAResult run = run_qaoa.run(rng);
  const std::vector<std::uint64_t> shots = run_qaoa.sample(run.optimal_state, kMaxCutShots, rng);
  // The statistics of the shots are part of a solve's measurement; the result reports only the
  // assignment derived from the same shots.
  [[maybe_unused]] const SampleStatistics stats = summarize_costs(run_qaoa.sample_costs(shots));

  MaxCutResult result;
  result.assignment = assignment_from_shots(shots);
  const auto trues = static_cast<std::uint64_t>(
      std::count(result.assignment.begin(), result.assignment.end(), true));
  result.meta = MaxCutMeta{
      .iterations = run.optimization.iterations,
      .final_cost = run.optimal_cost,
      .depth = depth,
      .partition_sizes = {kDim - trues, trues},
      .converged = run.optimization.converged,
  };
  result.cut_value = -run.optimal_cost;
  result.approximation_ratio = run.approximation_ratio;
  return result;
}

}  // namespace kvd
