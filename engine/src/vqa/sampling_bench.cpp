/*
 * Benchmarks sample_statistics at 100 shots on one random state under the Korvelan graph's max-cut
 * cost. A fixed-seed generator is carried across the iterations.
 */
#include <benchmark/benchmark.h>

#include <memory>

#include "graph/korvelan.hpp"
#include "optimizer/maxcut.hpp"
#include "vqa/qaoa.hpp"

namespace kvd {
namespace {

void BM_SampleStatistics100(benchmark::State& bench) {
  const QAOA q = QAOA::make(
      std::make_shared<const Operator>(maxcut_cost_matrix(KorvelanGraph::make())), nullptr, {});
  const QuantumState state = QuantumState::random(3);
  Rng rng(1);
  for (auto _ : bench) {
    SampleStatistics st = q.sample_statistics(state, 100, rng);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_SampleStatistics100);

}  // namespace
}  // namespace kvd
