// The process pool's own cost: a map of 52 items that each compute for about a microsecond and a
// half, as a gradient component's evaluation does, but touch no shared memory; and a map of 52
// empty items, the hand-off alone.
#include <benchmark/benchmark.h>

#include "platform/worker_pool.hpp"

namespace kvd {
namespace {

double busy(std::size_t i, int steps) {
  double x = static_cast<double>(i);
  for (int k = 0; k < steps; ++k) x = x * 0.999999 + 1e-9;
  return x;
}

void BM_PoolMap(benchmark::State& state) {
  const int steps = static_cast<int>(state.range(0));
  state.counters["workers"] = static_cast<double>(pool_size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(parallel_map(52, [&](std::size_t i) { return busy(i, steps); }));
  }
}
BENCHMARK(BM_PoolMap)->Arg(0)->Arg(700)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace kvd
