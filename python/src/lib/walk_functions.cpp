// The walk family of module functions: run_quantum_walk, which hands back a walk's whole time
// series, and the three walk analytics (centrality, anomaly scores, connectivity), which pass
// their parameters to the engine unchecked.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <format>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/entry.hpp"
#include "binding/error.hpp"
#include "binding/result.hpp"
#include "hamiltonian/hamiltonian.hpp"
#include "lib/functions.hpp"
#include "lib/graph_class.hpp"
#include "quantum/operator.hpp"
#include "quantum/state.hpp"
#include "quantum_walk_toolkit/quantum_walk_toolkit.hpp"

namespace kvd::py {

namespace {

// The first line and the "--" separator form the text signature CPython exposes as
// __text_signature__.
constexpr char kRunQuantumWalkDoc[] =
    "run_quantum_walk(graph, source_nodes, t_max=10.0, dt=0.1)\n"
    "--\n"
    "\n"
    "Run a continuous-time quantum walk on a graph\n"
    "\n"
    "Args:\n"
    "    graph (KorvelanGraph): The graph to run the walk on\n"
    "    source_nodes (list of int): Initial nodes with equal probability\n"
    "    t_max (float): Maximum evolution time (default: 10.0)\n"
    "    dt (float): Time step for evolution (default: 0.1)\n"
    "\n"
    "Returns:\n"
    "    dict: Dictionary containing:\n"
    "        - 'times': List of time points\n"
    "        - 'probabilities': List of probability distributions at each time\n"
    "        - 'final_state': Final probability distribution\n"
    "\n"
    "Example:\n"
    "    >>> graph = KorvelanGraph()\n"
    "    >>> result = run_quantum_walk(graph, [0], t_max=5.0, dt=0.1)\n"
    "    >>> print(result['final_state'])";

constexpr char kCentralityDoc[] =
    "quantum_walk_centrality(graph, t_max=10.0, dt=0.1, samples=128)\n"
    "--\n"
    "\n"
    "Compute quantum walk centrality for nodes\n"
    "\n"
    "Returns a centrality score for each node based on quantum walk dynamics.\n"
    "Higher scores indicate more \"central\" or influential nodes.\n"
    "\n"
    "# Arguments\n"
    "* `graph` - The graph to analyze\n"
    "* `t_max` - Maximum evolution time (default: 10.0)\n"
    "* `dt` - Time step (default: 0.1)\n"
    "* `samples` - Number of samples for averaging (default: 128)\n"
    "\n"
    "# Returns\n"
    "List of centrality scores (one per node, normalized to [0, 1])";

constexpr char kAnomalyScoreDoc[] =
    "quantum_walk_anomaly_score(base_graph, current_graph, t_max=10.0, dt=0.1, samples=128)\n"
    "--\n"
    "\n"
    "Compute anomaly scores comparing base graph to current graph\n"
    "\n"
    "Detects structural changes using quantum walk dynamics.\n"
    "\n"
    "# Arguments\n"
    "* `base_graph` - Baseline/reference graph\n"
    "* `current_graph` - Current graph to analyze\n"
    "* `t_max` - Maximum evolution time (default: 10.0)\n"
    "* `dt` - Time step (default: 0.1)\n"
    "* `samples` - Number of samples (default: 128)\n"
    "\n"
    "# Returns\n"
    "List of anomaly scores per node (higher = more anomalous)";

constexpr char kConnectivityDoc[] =
    "quantum_walk_connectivity(graph, source_nodes, t_max=10.0, dt=0.1, samples=128)\n"
    "--\n"
    "\n"
    "Analyze connectivity using quantum walks\n"
    "\n"
    "Computes connectivity metrics from specified source nodes.\n"
    "\n"
    "# Arguments\n"
    "* `graph` - The graph to analyze\n"
    "* `source_nodes` - Starting nodes for quantum walk\n"
    "* `t_max` - Maximum evolution time (default: 10.0)\n"
    "* `dt` - Time step (default: 0.1)\n"
    "* `samples` - Number of samples (default: 128)\n"
    "\n"
    "# Returns\n"
    "Dictionary with connectivity metrics:\n"
    "  - 'mixing_time': Time to reach near-uniform distribution\n"
    "  - 'hitting_probabilities': Final probabilities for each node\n"
    "  - 'distribution_variance': Variance in probability distribution\n"
    "  - 'effective_diameter': Effective graph diameter";

// The longest walks served. A time series is held whole in Python lists, about half a kilobyte
// per time point; an analysis evolves up to 26 walks per step, all with the interpreter lock
// held. Beyond these counts (an infinite quotient saturates at 2^64 - 1) a call would exhaust
// memory or never finish, so it is refused up front.
constexpr std::uint64_t kMaxWalkSteps = 1'000'000;
// The analytics return per-node results rather than a stored series, and their bound is ten times
// kMaxWalkSteps.
constexpr std::uint64_t kMaxAnalysisSteps = 10'000'000;

// A count equal to the bound is accepted; only a larger one raises ValueError, naming both
// numbers.
void refuse_steps_beyond(std::uint64_t steps, std::uint64_t bound) {
  if (steps > bound) {
    raise_value_error(
        std::format("t_max / dt gives {} time steps; at most {} are supported", steps, bound));
  }
}

// A new list of the 13 floats, each created straight into its slot.
Ref float_list(const std::array<double, kDim>& values) {
  // The list is created at its final length and every slot is then set, so none is left unfilled
  // when it is returned.
  Ref list = make_list(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) set_list_item(list, k, make_float(values[k]));
  return list;
}

// The parameters the walk functions share.
constexpr auto kGraph = param<GraphArg>("graph");
// graph and source_nodes are required; t_max defaults to 10.0, dt to 0.1 and samples to 128.
constexpr auto kSourceNodes = param<UnsignedList>("source_nodes");
constexpr auto kTMax = param<Float>("t_max", 10.0);
constexpr auto kDt = param<Float>("dt", 0.1);
constexpr auto kSamples = param<Unsigned>("samples", 128);

// ---- run_quantum_walk ----

Ref run_quantum_walk(const KorvelanGraph& graph, const std::vector<std::uint64_t>& sources,
                     double t_max, double dt) {
  // Ordered comparisons: a NaN passes each of them, and -0.0 counts as not positive.
  if (sources.empty()) raise_value_error("source_nodes cannot be empty");
  if (t_max <= 0.0) raise_value_error("t_max must be positive");
  // dt equal to t_max is allowed: t_max 5.0 with dt 5.0 passes, with dt 6.0 it is refused.
  if (dt <= 0.0 || dt > t_max) raise_value_error("dt must be positive and <= t_max");

  const std::size_t n = graph.nodes.size();
  // Every source index is checked against the node count before the state is built, so the error
  // names the first out-of-range node: in a 13-node graph, [0, 13] is refused for index 13.
  for (const std::uint64_t node : sources) {
    if (node >= n) {
      raise_value_error(std::format("Node index {} out of bounds (graph has {} nodes)", node, n));
    }
  }
  // source_superposition returns either a state or an error; the error's text is reported through
  // raise_runtime_error.
  const auto state = source_superposition(n, sources);
  if (!state) {
    raise_runtime_error(
        std::format("Failed to create initial state: {}", display_text(state.error())));
  }
  const QuantumState& initial = *state;
  const Hamiltonian hamiltonian = Hamiltonian::make(graph, HamiltonianParams::defaults());

  // The bound is checked after the state and Hamiltonian exist but before any result list is
  // allocated.
  const std::uint64_t steps = walk_step_count(t_max, dt);
  refuse_steps_beyond(steps, kMaxWalkSteps);

  // Time 0, then every step evolved afresh from the initial state at k * dt, clamped to t_max.
  const std::size_t points = static_cast<std::size_t>(steps) + 1;
  Ref times = make_list(points);
  Ref rows = make_list(points);
  // last always holds the newest row, so final_state matches the last entry of probabilities.
  std::array<double, kDim> last = initial.probabilities();
  set_list_item(times, 0, make_float(0.0));
  set_list_item(rows, 0, float_list(last));
  for (std::size_t k = 1; k < points; ++k) {
    // If k * dt overshoots t_max, the time is clamped: with t_max 1.0, dt 0.3 and 4 steps, k = 4
    // gives 1.2, recorded and evolved as 1.0.
    const double t = std::min(static_cast<double>(k) * dt, t_max);
    set_list_item(times, k, make_float(t));
    // Each point is evolved from the initial state by the full time t, not from the previous
    // point, so no rounding carries from one point to the next, at the cost of one evolution
    // operator per point.
    last = initial.apply_operator(hamiltonian.evolution_operator(t)).probabilities();
    set_list_item(rows, k, float_list(last));
  }

  Dict result;
  result.set("times", std::move(times));
  result.set("probabilities", std::move(rows));
  // final_state is a fresh list built from last, a separate object from the final row of
  // probabilities.
  result.set("final_state", float_list(last));
  return result.release();
}

// The parameters follow run_quantum_walk's argument order; this function takes no samples.
constexpr Function kRunQuantumWalk{"run_quantum_walk", kRunQuantumWalkDoc, kGraph, kSourceNodes,
                                   kTMax, kDt};

// ---- the analytics ----

// The walk parameters, after the step-count bound.
QuantumWalkParams walk_params(double t_max, double dt, std::uint64_t samples) {
  // Only the step count is bounded here; t_max, dt and samples otherwise reach the engine as
  // given.
  refuse_steps_beyond(walk_step_count(t_max, dt), kMaxAnalysisSteps);
  return {t_max, dt, samples};
}

Ref quantum_walk_centrality(const KorvelanGraph& graph, double t_max, double dt,
                            std::uint64_t samples) {
  // The engine's per-node scores are converted to a Python list by to_python.
  return to_python(centrality(graph, walk_params(t_max, dt, samples)));
}

constexpr Function kCentrality{"quantum_walk_centrality", kCentralityDoc, kGraph, kTMax, kDt,
                               kSamples};

// base_graph and current_graph are each checked by GraphArg to be KorvelanGraph instances.
Ref quantum_walk_anomaly_score(const KorvelanGraph& base, const KorvelanGraph& current,
                               double t_max, double dt, std::uint64_t samples) {
  return to_python(anomaly_scores(base, current, walk_params(t_max, dt, samples)));
}

constexpr Function kAnomalyScore{"quantum_walk_anomaly_score", kAnomalyScoreDoc,
                                 param<GraphArg>("base_graph"), param<GraphArg>("current_graph"),
                                 kTMax, kDt, kSamples};

Ref quantum_walk_connectivity(const KorvelanGraph& graph,
                              const std::vector<std::uint64_t>& sources, double t_max, double dt,
                              std::uint64_t samples) {
  // The source indices are passed to connectivity as given, with no range check in this function.
  const ConnectivityMetrics metrics = connectivity(graph, sources, walk_params(t_max, dt, samples));

  // The four metrics become a dict under the names the docstring lists.
  Dict result;
  result.set("mixing_time", metrics.mixing_time);
  result.set("hitting_probabilities", metrics.hitting_probabilities);
  result.set("distribution_variance", metrics.distribution_variance);
  result.set("effective_diameter", metrics.effective_diameter);
  return result.release();
}

constexpr Function kConnectivity{"quantum_walk_connectivity", kConnectivityDoc, kGraph,
                                 kSourceNodes, kTMax, kDt, kSamples};

}  // namespace

// method_def pairs each Function description with its implementation, whose arguments follow the
// description's parameter order.
PyMethodDef kRunQuantumWalkDef = method_def<kRunQuantumWalk, run_quantum_walk>();
PyMethodDef kQuantumWalkCentralityDef = method_def<kCentrality, quantum_walk_centrality>();
PyMethodDef kQuantumWalkAnomalyScoreDef = method_def<kAnomalyScore, quantum_walk_anomaly_score>();
PyMethodDef kQuantumWalkConnectivityDef = method_def<kConnectivity, quantum_walk_connectivity>();

}  // namespace kvd::py
