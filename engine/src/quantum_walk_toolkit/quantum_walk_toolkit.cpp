/*
 * Computes walk analytics by evolving start states under the graph's Hamiltonian at times s * dt
 * and reading level probabilities at each step. centrality sums, for every basis start, the
 * distributions over all steps, averages them and scales by the largest; anomaly_scores subtracts
 * two centrality vectors; connectivity follows one walk from a source superposition, recording
 * when it first comes near uniform and its last distribution. walk_step_count decides how many
 * steps each analysis takes.
 */
#include "quantum_walk_toolkit/quantum_walk_toolkit.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "hamiltonian/hamiltonian.hpp"
#include "platform/failure.hpp"
#include "quantum/state.hpp"

namespace kvd {
namespace {

// A negative dt gives negative step times; nothing clamps them to [0, t_max].
double step_time(std::uint64_t s, double dt) { return static_cast<double>(s) * dt; }

// The largest value from a start of 0.0, NaN values skipped.
template <class Range>
double max_skipping_nan(const Range& values) {
  // Starting at 0.0 means an empty, all-NaN or all non-positive range gives 0, which centrality
  // reads as no scaling.
  double m = 0.0;
  for (double x : values) {
    if (!std::isnan(x) && x > m) m = x;
  }
  return m;
}

std::array<double, kDim> walk_probabilities(const Hamiltonian& h, const QuantumState& start, double t) {
  // U(t) is rebuilt for each time and applied to the start state, not stepped from the previous
  // time.
  return start.apply_operator(h.evolution_operator(t)).probabilities();
}

// The probabilities of U|i>. For a finite U the product with a basis state adds only exact zeros
// to column i, so the probabilities are those of that column, bit for bit; a non-finite entry
// anywhere spreads through the full product, which is then formed.
void basis_walk_probabilities(const Operator& u, bool finite, const QuantumState& start,
                              std::size_t i, double* out) {
  if (!finite) {
    const auto p = start.apply_operator(u).probabilities();
    std::copy(p.begin(), p.end(), out);
    return;
  }
  // Column i of U is U|i>, so |U[r,i]|^2 is the probability of level r.
  for (std::size_t r = 0; r < kDim; ++r) {
    const Complex a = u[entry(r, i)];
    out[r] = a.re * a.re + a.im * a.im;
  }
}

bool all_finite(const Operator& u) {
  return std::all_of(u.begin(), u.end(),
                     [](const Complex& a) { return std::isfinite(a.re) && std::isfinite(a.im); });
}

}  // namespace

std::expected<QuantumState, StateError> source_superposition(
    std::size_t node_count, std::span<const std::uint64_t> sources) {
  // With m sources a = 1/sqrt(m); a repeated node is overwritten, so {2, 5, 2} puts 1/sqrt(3) on
  // two nodes and from_vec rescales each to 1/sqrt(2). With no sources a is infinite but never
  // written, and the zero vector normalises to |0>.
  const double a = 1.0 / std::sqrt(static_cast<double>(sources.size()));
  std::vector<Complex> amplitudes(node_count);
  // check_index fails on node >= node_count before any state is built.
  for (const std::uint64_t node : sources) amplitudes[check_index(node, node_count)] = {a, 0.0};
  // from_vec requires 13 amplitudes, so any other node count becomes the dimension error.
  return QuantumState::from_vec(std::move(amplitudes));
}

std::uint64_t walk_step_count(double t_max, double dt) {
  // For t_max = 1 and dt = 0.3 the quotient is 3.33 and the ceiling 4, so the last step at 1.2
  // lies past t_max.
  const double q = std::ceil(t_max / dt);
  // Written as !(q >= 0.0) so that NaN (0/0, inf/inf) and negative quotients both give 0.
  if (!(q >= 0.0)) return 0;
  // 2^64 and above, including +inf from dt = 0, do not fit uint64_t and saturate.
  if (q >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<std::uint64_t>(q);
}

std::vector<double> detail::centrality(const KorvelanGraph& graph, const QuantumWalkParams& params,
                                       std::size_t buffered_steps) {
  const std::size_t n = graph.nodes.size();
  std::vector<double> scores(n, 0.0);
  // Default Hamiltonian parameters are used whatever params holds.
  const Hamiltonian h = Hamiltonian::make(graph, HamiltonianParams::defaults());
  const std::uint64_t steps = walk_step_count(params.t_max, params.dt);

  std::vector<QuantumState> starts;
  starts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) starts.push_back(value_or_fail(QuantumState::basis_state(i)));

  // Each score sums node by node, then step by step. To keep that order while building U(t_s)
  // only once for all start nodes, the first `buffered` steps keep their probabilities, laid out
  // node-major: buffer[(i * buffered + (s - 1)) * 13 + k].
  const std::size_t buffered = static_cast<std::size_t>(std::min<std::uint64_t>(steps, buffered_steps));
  std::vector<double> buffer(buffered * n * kDim);
  for (std::size_t s = 1; s <= buffered; ++s) {
    const Operator u = h.evolution_operator(step_time(s, params.dt));
    // Finiteness is decided once per operator and chooses, for every start node, between the
    // column shortcut and the full product.
    const bool finite = all_finite(u);
    for (std::size_t i = 0; i < n; ++i) {
      basis_walk_probabilities(u, finite, starts[i], i,
                               buffer.data() + (i * buffered + (s - 1)) * kDim);
    }
  }

  for (std::size_t i = 0; i < n; ++i) {
    // Nodes outer, steps inner: the same order of additions into scores whether a step comes from
    // the buffer or is computed fresh, which keeps the result independent of the bound.
    for (std::uint64_t done = 0; done < steps; ++done) {
      const std::uint64_t s = done + 1;
      std::array<double, kDim> fresh{};
      const double* p;
      if (s <= buffered) {
        p = buffer.data() + (i * buffered + (s - 1)) * kDim;
      } else {
        fresh = walk_probabilities(h, starts[i], step_time(s, params.dt));
        p = fresh.data();
      }
      // Each distribution has 13 levels, so a graph with fewer nodes fails this index check.
      for (std::size_t k = 0; k < kDim; ++k) scores[check_index(k, scores.size())] += p[k];
    }
  }

  // n * steps distributions were summed; with steps = 0 the division is 0/0 and every score
  // becomes NaN, max_skipping_nan then returns 0 and scaling is skipped.
  if (n > 0) {
    const double divisor = static_cast<double>(static_cast<std::uint64_t>(n) * steps);
    for (double& x : scores) x = x / divisor;
    const double m = max_skipping_nan(scores);
    if (m > 0.0) {
      // Dividing by the NaN-skipped maximum makes the largest score exactly 1.
      for (double& x : scores) x = x / m;
    }
  }
  return scores;
}

std::vector<double> centrality(const KorvelanGraph& graph, const QuantumWalkParams& params) {
  return detail::centrality(graph, params, detail::kCentralityBufferedSteps);
}

std::vector<double> anomaly_scores(const KorvelanGraph& base, const KorvelanGraph& current,
                                   const QuantumWalkParams& params) {
  const std::vector<double> cb = centrality(base, params);
  const std::vector<double> cc = centrality(current, params);
  // Graphs of different node counts are compared only over the common prefix.
  const std::size_t len = std::min(cb.size(), cc.size());
  std::vector<double> result(len);
  for (std::size_t k = 0; k < len; ++k) result[k] = std::abs(cb[k] - cc[k]);
  return result;
}

ConnectivityMetrics connectivity(const KorvelanGraph& graph, std::span<const std::uint64_t> sources,
                                 const QuantumWalkParams& params) {
  const std::size_t n = graph.nodes.size();
  const QuantumState start = value_or_fail(source_superposition(n, sources));
  const Hamiltonian h = Hamiltonian::make(graph, HamiltonianParams::defaults());
  const std::uint64_t steps = walk_step_count(params.t_max, params.dt);

  ConnectivityMetrics m;
  // Stays all zeros when no step is taken.
  m.hitting_probabilities.assign(n, 0.0);
  // t_max serves as the "not yet mixed" value; the first step whose deviations from 1/n are all
  // below 0.1 replaces it.
  m.mixing_time = params.t_max;
  const double u = 1.0 / static_cast<double>(n);
  for (std::uint64_t done = 0; done < steps; ++done) {
    const std::uint64_t s = done + 1;
    const double t = step_time(s, params.dt);
    const auto p = walk_probabilities(h, start, t);
    std::array<double, kDim> deviation;
    for (std::size_t k = 0; k < kDim; ++k) deviation[k] = std::abs(p[k] - u);
    // Only a step time equal to t_max can be replaced by a later one.
    if (max_skipping_nan(deviation) < 0.1 && m.mixing_time == params.t_max) m.mixing_time = t;
    // Only the last step's distribution is kept, e.g. time 1.2 for t_max = 1 and dt = 0.3.
    if (s == steps) m.hitting_probabilities.assign(p.begin(), p.end());
  }

  double sum = 0.0;
  for (double x : m.hitting_probabilities) sum = sum + x;
  // Population variance with divisor n; with no step all probabilities are 0 and so is the
  // variance.
  const double mean = sum / static_cast<double>(n);
  double squares = 0.0;
  for (double x : m.hitting_probabilities) squares = squares + (x - mean) * (x - mean);
  m.distribution_variance = squares / static_cast<double>(n);
  // An unmixed walk gives t_max / dt, e.g. 10 / 0.1 = 100.
  m.effective_diameter = m.mixing_time / params.dt;
  return m;
}

}  // namespace kvd
