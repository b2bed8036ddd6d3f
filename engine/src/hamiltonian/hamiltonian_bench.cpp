/*
 * Times building and diagonalising the standard Hamiltonian, and forming one evolution operator
 * from it.
 */
#include <benchmark/benchmark.h>

#include "hamiltonian/hamiltonian.hpp"

namespace kvd {
namespace {

void BM_HamiltonianMake(benchmark::State& bench) {
  const KorvelanGraph g = KorvelanGraph::make();
  for (auto _ : bench) benchmark::DoNotOptimize(Hamiltonian::make(g, HamiltonianParams::defaults()));
}
BENCHMARK(BM_HamiltonianMake);

void BM_EvolutionOperator(benchmark::State& bench) {
  const Hamiltonian h = Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults());
  double t = 0.1;
  for (auto _ : bench) {
    // Passing t through DoNotOptimize on each pass keeps the constant time from letting the call
    // be hoisted or folded.
    benchmark::DoNotOptimize(t);
    Operator u = h.evolution_operator(t);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_EvolutionOperator);

}  // namespace
}  // namespace kvd
