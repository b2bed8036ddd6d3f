#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "optimizer/maxcut.hpp"

namespace kvd {
namespace {

// The solve prints its banner and report; they go to /dev/null while it is timed.
void BM_MaxCutSolveSeeded(benchmark::State& bench) {
  const KorvelanGraph graph = KorvelanGraph::make();
  const int saved = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  for (auto _ : bench) {
    MaxCutSolver s = MaxCutSolver::make(graph);
    s.seed = 42;
    MaxCutResult r = std::move(s).solve();
    benchmark::DoNotOptimize(r);
  }
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null_fd);
}
BENCHMARK(BM_MaxCutSolveSeeded);

}  // namespace
}  // namespace kvd
