/*
 * Times centrality, connectivity from node 0, and centrality with no buffered step on the standard
 * graph with default parameters, so the gain from sharing one operator per step across start nodes
 * can be set against building one per node and step.
 */
#include <benchmark/benchmark.h>

#include "quantum_walk_toolkit/quantum_walk_toolkit.hpp"

namespace kvd {
namespace {

void BM_CentralityDefaults(benchmark::State& bench) {
  const KorvelanGraph g = KorvelanGraph::make();
  for (auto _ : bench) benchmark::DoNotOptimize(centrality(g, QuantumWalkParams{}));
}
BENCHMARK(BM_CentralityDefaults);

// The same walk with no step buffered: one operator per node and step.
void BM_CentralityDefaultsUnbuffered(benchmark::State& bench) {
  const KorvelanGraph g = KorvelanGraph::make();
  // A bound of 0 sends every step through walk_probabilities.
  for (auto _ : bench) benchmark::DoNotOptimize(detail::centrality(g, QuantumWalkParams{}, 0));
}
BENCHMARK(BM_CentralityDefaultsUnbuffered);

void BM_ConnectivityFromNodeZero(benchmark::State& bench) {
  const KorvelanGraph g = KorvelanGraph::make();
  const std::vector<std::uint64_t> sources{0};
  for (auto _ : bench) benchmark::DoNotOptimize(connectivity(g, sources, QuantumWalkParams{}));
}
BENCHMARK(BM_ConnectivityFromNodeZero);

}  // namespace
}  // namespace kvd
