/*
 * Times VQE::run with the builder's default Adam optimizer on the Korvelan ansatz for (depth 1, 5
 * iterations) and (depth 2, 10 iterations), reporting microseconds. The Hamiltonian and VQE are
 * built once before the timed loop, so only run() is measured. File descriptor 1 is saved with
 * dup, pointed at /dev/null only around the loop, then restored and both extra descriptors closed.
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include "graph/korvelan.hpp"
#include "vqa/vqe.hpp"

namespace kvd {
namespace {

// A short Adam run on the Korvelan ansatz (depth, iterations); the banner and report go to
// /dev/null.
void BM_VQEKorvelanAdam(benchmark::State& bench) {
  const auto depth = static_cast<std::uint64_t>(bench.range(0));
  const auto iterations = static_cast<std::uint64_t>(bench.range(1));
  const auto h = std::make_shared<const Hamiltonian>(
      Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()));
  // Starts from the builder's default optimizer settings so that only the iteration cap and
  // verbosity differ.
  OptimizerConfig config = VQEBuilder::make().optimizer_config;
  config.max_iterations = iterations;
  config.verbose = false;
  const VQE vqe = VQEBuilder::make()
                      .with_hamiltonian(h)
                      .with_ansatz_depth(depth)
                      .with_ansatz_type(AnsatzType::Korvelan)
                      .with_optimizer_config(config)
                      .build();
  const int saved = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  for (auto _ : bench) {
    VQEResult r = vqe.run();
    // Keeps the result observable so the run is not optimized away.
    benchmark::DoNotOptimize(r);
  }
  ::dup2(saved, 1);
  ::close(saved);
  ::close(null_fd);
}
BENCHMARK(BM_VQEKorvelanAdam)->Args({1, 5})->Args({2, 10})->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvd
