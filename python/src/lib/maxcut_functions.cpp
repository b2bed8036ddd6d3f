// solve_maxcut_qaoa and solve_maxcut_qaoa_advanced: QAOA on a graph's MaxCut cost matrix.
#include <cstdint>
#include <format>
#include <optional>
#include <string_view>

#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "lib/exact_count.hpp"
#include "lib/functions.hpp"
#include "lib/graph_class.hpp"
#include "optimizer/maxcut.hpp"
#include "vqa/qaoa.hpp"

namespace kvd::py {

namespace {

// 2^30 bytes, 1 GiB, the bound on the Nelder-Mead simplex.
constexpr std::uint64_t kMaxSimplexBytes = std::uint64_t{1} << 30;

// Nelder-Mead allocates its whole simplex up front: 2p + 1 points of 2p angles, 8 bytes each. A
// depth whose simplex exceeds kMaxSimplexBytes is refused before anything is built or printed.
void refuse_depth_beyond_memory(std::uint64_t depth) {
  // ExactCount keeps the product exact for any 64-bit depth: at depth 2^64 - 1 the byte count is
  // near 2^133, far past what 64 bits can hold.
  const ExactCount angles = ExactCount{depth} * 2;
  const ExactCount bytes = (angles + 1) * angles * 8;
  // Worked limits: depth 3 gives 6 angles and 7 * 6 * 8 = 336 bytes; depth 5792 gives 11585 *
  // 11584 * 8 = 1,073,605,120 bytes and passes, while depth 5793 gives 11587 * 11586 * 8 =
  // 1,073,975,856 and is refused.
  if (bytes > kMaxSimplexBytes) {
    raise_value_error(std::format("depth {} needs {} bytes; at most {} are supported", depth,
                                  bytes.decimal(), kMaxSimplexBytes));
  }
}

// The parameters both functions take.
constexpr auto kGraph = param<GraphArg>("graph");
// When omitted, depth is 3 and max_iters 100 in both functions, as their docstrings state.
constexpr auto kDepth = param<Unsigned>("depth", 3);
constexpr auto kMaxIters = param<Unsigned>("max_iters", 100);

constexpr char kQaoaDoc[] =
    "solve_maxcut_qaoa(graph, depth=3, max_iters=100)\n--\n\n"
    "Solve the MaxCut problem using QAOA\n\n"
    "Args:\n"
    "    graph (KorvelanGraph): The graph for the MaxCut problem\n"
    "    depth (int): QAOA circuit depth (default: 3)\n"
    "    max_iters (int): Maximum optimization iterations (default: 100)\n\n"
    "Returns:\n"
    "    dict: Dictionary containing:\n"
    "        - 'cut_value': The best cut value found\n"
    "        - 'approximation_ratio': Quality of the solution\n"
    "        - 'meta': Additional metadata about the optimization\n\n"
    "Example:\n"
    "    >>> graph = KorvelanGraph()\n"
    "    >>> result = solve_maxcut_qaoa(graph, depth=3, max_iters=100)\n"
    "    >>> print(f\"Cut value: {result['cut_value']}\")";

Ref solve_maxcut_qaoa(const KorvelanGraph& graph, std::uint64_t depth, std::uint64_t max_iters) {
  // Zero is refused before the memory check, since depth 0 would give 0 bytes and pass it.
  if (depth == 0) raise_value_error("depth must be positive");
  if (max_iters == 0) raise_value_error("max_iters must be positive");
  refuse_depth_beyond_memory(depth);

  // The QAOA is built and run, and its optimal state is then sampled kMaxCutShots times for the
  // mean and spread of the cost.
  const QAOA qaoa = maxcut_qaoa(graph, depth, max_iters);
  const QAOAResult result = qaoa.run();
  const SampleStatistics stats = qaoa.sample_statistics(result.optimal_state, kMaxCutShots);

  Dict meta;
  meta.set("iterations", result.optimization.iterations);
  // The sampled mean cost is reported with its sign flipped, the same flip that turns optimal_cost
  // into cut_value below.
  meta.set("mean_cost", -stats.mean_cost);
  meta.set("std_dev", stats.std_dev);
  meta.set("depth", depth);
  Dict out;
  out.set("cut_value", -result.optimal_cost);
  out.set("approximation_ratio", result.approximation_ratio);
  out.set("meta", meta.release());
  return out.release();
}

// The parameters are listed in the order of solve_maxcut_qaoa's arguments.
constexpr Function kQaoa{"solve_maxcut_qaoa", kQaoaDoc, kGraph, kDepth, kMaxIters};

constexpr char kAdvancedDoc[] =
    "solve_maxcut_qaoa_advanced(graph, depth=3, max_iters=100, seed=None)\n--\n\n"
    "Advanced MaxCut solver with full control\n\n"
    "Solves the MaxCut problem using QAOA with advanced options.\n\n"
    "# Arguments\n"
    "* `graph` - The graph to partition\n"
    "* `depth` - QAOA circuit depth (default: 3)\n"
    "* `max_iters` - Maximum optimization iterations (default: 100)\n"
    "* `seed` - Optional random seed for reproducibility\n\n"
    "# Returns\n"
    "Dictionary with:\n"
    "  - 'cut_value': Number of edges cut\n"
    "  - 'assignment': Binary node assignment (list of bool)\n"
    "  - 'approximation_ratio': Quality metric\n"
    "  - 'meta': Metadata (iterations, partition sizes, etc.)";

Ref solve_maxcut_qaoa_advanced(const KorvelanGraph& graph, std::uint64_t depth,
                               std::uint64_t max_iters, std::optional<std::uint64_t> seed) {
  // Only the memory bound is applied here; depth and max_iters otherwise reach the solver as
  // given.
  refuse_depth_beyond_memory(depth);

  MaxCutSolver solver = MaxCutSolver::make(graph);
  solver.seed = seed;
  solver.depth = depth;
  solver.max_iterations = max_iters;
  // The solver is moved into solve, so it is not used after this call.
  const MaxCutResult result = std::move(solver).solve();

  Dict meta;
  meta.set("iterations", result.meta.iterations);
  meta.set("final_cost", result.meta.final_cost);
  meta.set("depth", result.meta.depth);
  meta.set("converged", result.meta.converged);
  meta.set("partition_sizes", result.meta.partition_sizes);
  Dict out;
  out.set("cut_value", result.cut_value);
  out.set("assignment", result.assignment);
  out.set("approximation_ratio", result.approximation_ratio);
  out.set("meta", meta.release());
  return out.release();
}

// seed defaults to None, which reaches the function as std::nullopt and leaves solver.seed empty.
constexpr Function kAdvanced{"solve_maxcut_qaoa_advanced", kAdvancedDoc, kGraph, kDepth, kMaxIters,
                             param<OptionalUnsigned>("seed", std::nullopt)};

}  // namespace

PyMethodDef kSolveMaxcutQaoaDef = method_def<kQaoa, solve_maxcut_qaoa>();
PyMethodDef kSolveMaxcutQaoaAdvancedDef = method_def<kAdvanced, solve_maxcut_qaoa_advanced>();

}  // namespace kvd::py
