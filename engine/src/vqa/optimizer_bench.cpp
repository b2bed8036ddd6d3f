// The optimizer's own overhead per iteration on a cheap quadratic cost: Nelder-Mead's sort and
// simplex moves, and Adam's and L-BFGS's updates with an analytic gradient.
#include <benchmark/benchmark.h>

#include <memory>
#include <span>
#include <vector>

#include "vqa/optimizer.hpp"

namespace kvd {
namespace {

constexpr std::size_t kParams = 8;

// Cost sum of (i + 1)·x_i² with its exact gradient 2(i + 1)·x_i, the same for every
// GradientMethod.
class Quadratic final : public CostFunction {
 public:
  double evaluate(std::span<const double> x) const override {
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) sum += static_cast<double>(i + 1) * x[i] * x[i];
    return sum;
  }
  std::vector<double> gradient(std::span<const double> x, GradientMethod) const override {
    std::vector<double> g(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) g[i] = 2.0 * static_cast<double>(i + 1) * x[i];
    return g;
  }
  std::uint64_t num_parameters() const override { return kParams; }
};

void run_method(benchmark::State& state, OptimizerType type) {
  const auto cost = std::make_shared<const Quadratic>();
  // The thresholds 0.0 and −1.0 cannot pass a strict < test on a norm, spread or absolute change.
  // Every run therefore does all 200 iterations, matching the items count.
  const VQAOptimizer opt{OptimizerConfig{200, 0.0, -1.0, 0.01, GradientMethod::ParameterShift, false}, type};
  for (auto _ : state) {
    // Each run starts from the same all-ones point, so every benchmark iteration does identical
    // work.
    auto result = opt.optimize(cost, std::vector<double>(kParams, 1.0));
    benchmark::DoNotOptimize(result.cost);
  }
  // Counts optimizer iterations, so the rate reads as iterations per second.
  state.SetItemsProcessed(state.iterations() * 200);
}

void BM_NelderMead200(benchmark::State& state) { run_method(state, OptimizerType::NelderMead); }
void BM_Adam200(benchmark::State& state) { run_method(state, OptimizerType::Adam); }
void BM_Lbfgs200(benchmark::State& state) { run_method(state, OptimizerType::LBFGS); }
BENCHMARK(BM_NelderMead200);
BENCHMARK(BM_Adam200);
BENCHMARK(BM_Lbfgs200);

}  // namespace
}  // namespace kvd
