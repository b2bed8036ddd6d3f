// QAOA cost evaluations at two depths, and the whole engine side of a default MaxCut QAOA call
// (cost matrix, solver, run, 100 shots), the figure that the Python call's overhead is measured
// against.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "optimizer/maxcut.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/qaoa.hpp"

namespace kvd {
namespace {

// Sends fd 1 to /dev/null for the lifetime of the object: runs print a banner and a report.
class QuietStdout {
 public:
  QuietStdout() : saved_(::dup(1)), null_(::open("/dev/null", O_WRONLY)) { ::dup2(null_, 1); }
  ~QuietStdout() {
    ::dup2(saved_, 1);
    ::close(saved_);
    ::close(null_);
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

 private:
  int saved_;
  int null_;
};

// Each iteration evaluates a new vector (a miss); the cost function is renewed now and then so
// the cache stays small.
void BM_QaoaEvaluateMiss(benchmark::State& state) {
  const auto depth = static_cast<std::uint64_t>(state.range(0));
  const auto cost =
      std::make_shared<const Operator>(maxcut_cost_matrix(KorvelanGraph::make()));
  const auto mixer = std::make_shared<const Operator>(exchange_mixer());
  auto make = [&] {
    return std::make_unique<QAOACostFunction>(cost, mixer, depth,
                                              QuantumState::uniform_superposition());
  };
  auto f = make();
  std::vector<double> p(2 * depth, 0.3);
  std::size_t count = 0;
  for (auto _ : state) {
    p[0] = 0.3 + 1e-6 * static_cast<double>(++count);
    benchmark::DoNotOptimize(f->evaluate(p));
    if (count % 4096 == 0) {
      state.PauseTiming();
      f = make();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_QaoaEvaluateMiss)->Arg(3)->Arg(8);

// What solve_maxcut_qaoa(graph) does below the Python layer, with its defaults.
void BM_MaxCutQaoaDefaults(benchmark::State& state) {
  const KorvelanGraph graph = KorvelanGraph::make();
  QuietStdout quiet;
  for (auto _ : state) {
    QAOABuilder builder;
    builder.cost_hamiltonian = std::make_shared<const Operator>(maxcut_cost_matrix(graph));
    builder.config.depth = 3;
    builder.config.optimizer_config = OptimizerConfig{
        100, 1e-6, 0.001, 0.05, GradientMethod::FiniteDifference, false};
    builder.config.optimizer_type = OptimizerType::NelderMead;
    const QAOA qaoa = std::move(builder).build();
    QAOAResult r = qaoa.run();
    SampleStatistics s = qaoa.sample_statistics(r.optimal_state, 100);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_MaxCutQaoaDefaults);

// The advanced solver with its defaults and no seed, as solve_maxcut_qaoa_advanced(graph).
void BM_MaxCutSolveDefaults(benchmark::State& state) {
  const KorvelanGraph graph = KorvelanGraph::make();
  QuietStdout quiet;
  for (auto _ : state) {
    MaxCutResult r = MaxCutSolver::make(graph).solve();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_MaxCutSolveDefaults);

}  // namespace
}  // namespace kvd
