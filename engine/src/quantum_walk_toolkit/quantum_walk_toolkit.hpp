// The walk analytics: a centrality score per node, per-node anomaly scores between two graphs and
// connectivity metrics from a set of sources, built on continuous-time quantum walks over the
// graph; and the start state of a walk from source nodes. Every analysis samples its walk at
// s * dt for s = 1..S, each step evolved afresh from the initial state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "graph/korvelan.hpp"
#include "quantum/state.hpp"

namespace kvd {

struct QuantumWalkParams {
  double t_max = 10.0;
  double dt = 0.1;
  std::uint64_t samples = 128;  // carried from the caller; no analysis reads it
};

struct ConnectivityMetrics {
  double mixing_time = 0.0;                 // first step time near uniform, else t_max
  std::vector<double> hitting_probabilities;  // the distribution at the last step
  double distribution_variance = 0.0;       // of hitting_probabilities, divisor n
  double effective_diameter = 0.0;          // mixing_time / dt
};

// The start of a walk from `sources` on a graph of `node_count` nodes: amplitude 1/sqrt(m) on each
// of the m listed nodes, then normalised, so a node listed twice (set again, not added) shares the
// probability equally with the others; no sources gives |0>. A listed node at or beyond
// `node_count` is an index-out-of-range failure; a node count other than 13 gives the state's
// dimension error.
std::expected<QuantumState, StateError> source_superposition(
    std::size_t node_count, std::span<const std::uint64_t> sources);

// S = ceil(t_max / dt), saturated: NaN or negative gives 0, 2^64 or more gives 2^64 - 1.
std::uint64_t walk_step_count(double t_max, double dt);

// Per-node centrality scaled so that the largest is 1; NaN scores when there is no step.
std::vector<double> centrality(const KorvelanGraph& graph, const QuantumWalkParams& params);

// |centrality(base)[k] - centrality(current)[k]| over the shorter of the two.
std::vector<double> anomaly_scores(const KorvelanGraph& base, const KorvelanGraph& current,
                                   const QuantumWalkParams& params);

// Metrics of a walk started uniformly on the listed nodes (no sources: from node 0). An entry
// beyond the node count is an index-out-of-range failure.
ConnectivityMetrics connectivity(const KorvelanGraph& graph, std::span<const std::uint64_t> sources,
                                 const QuantumWalkParams& params);

namespace detail {

// The number of steps whose probabilities centrality keeps (64 MiB of them).
inline constexpr std::size_t kCentralityBufferedSteps = (std::size_t{64} << 20) / (kDim * kDim * sizeof(double));

// centrality with a chosen buffer bound: the first `buffered_steps` steps build U(t_s) once for
// all start nodes; later steps rebuild it per node. The scores do not depend on the bound.
std::vector<double> centrality(const KorvelanGraph& graph, const QuantumWalkParams& params,
                               std::size_t buffered_steps);

}  // namespace detail
}  // namespace kvd
