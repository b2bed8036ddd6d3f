// VQE cost evaluations (miss and hit), the parallel parameter-shift gradient with one worker and
// with the whole pool, and the floor a miss stands on: its 76 dense operator products alone.
#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/worker_pool.hpp"
#include "vqa/cost_function.hpp"

namespace kvd {
namespace {

constexpr std::size_t kDepth = 2;
constexpr std::size_t kParams = 52;

std::shared_ptr<const Hamiltonian> standard_hamiltonian() {
  static const auto h = std::make_shared<const Hamiltonian>(
      Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()));
  return h;
}

std::unique_ptr<VQECostFunction> make_cost() {
  return std::make_unique<VQECostFunction>(standard_hamiltonian(),
                                           std::make_unique<HardwareEfficientAnsatz>(kDepth),
                                           QuantumState::uniform_superposition());
}

std::vector<double> start_params() {
  std::vector<double> p(kParams);
  for (std::size_t k = 0; k < kParams; ++k) p[k] = 0.1 * std::sin(static_cast<double>(k) + 0.5);
  return p;
}

// Each iteration evaluates a new vector; the cost function is renewed now and then so the cache
// does not grow without bound.
void BM_VqeEvaluateMiss(benchmark::State& state) {
  auto cost = make_cost();
  auto p = start_params();
  std::size_t count = 0;
  for (auto _ : state) {
    p[1] = 1e-6 * static_cast<double>(++count);
    benchmark::DoNotOptimize(cost->evaluate(p));
    if (count % 4096 == 0) {
      state.PauseTiming();
      cost = make_cost();
      state.ResumeTiming();
    }
  }
}
BENCHMARK(BM_VqeEvaluateMiss);

void BM_VqeEvaluateHit(benchmark::State& state) {
  auto cost = make_cost();
  const auto p = start_params();
  cost->evaluate(p);
  for (auto _ : state) benchmark::DoNotOptimize(cost->evaluate(p));
}
BENCHMARK(BM_VqeEvaluateHit);

// The key text of 52 parameters, the part of a hit spent outside the cache.
void BM_ParameterKey(benchmark::State& state) {
  const auto p = start_params();
  for (auto _ : state) benchmark::DoNotOptimize(format_parameter_key(p));
}
BENCHMARK(BM_ParameterKey);

// 52 components, 104 misses, on a fresh cost function each time.
void run_gradient(benchmark::State& state) {
  const auto p = start_params();
  for (auto _ : state) {
    state.PauseTiming();
    auto cost = make_cost();
    state.ResumeTiming();
    benchmark::DoNotOptimize(cost->gradient(p, GradientMethod::ParameterShift));
  }
}

void BM_GradientOneWorker(benchmark::State& state) {
  tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  run_gradient(state);
}
BENCHMARK(BM_GradientOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GradientWholePool(benchmark::State& state) {
  state.counters["workers"] = static_cast<double>(pool_size());
  run_gradient(state);
}
BENCHMARK(BM_GradientWholePool)->Unit(benchmark::kMillisecond)->UseRealTime();

// A hardware-efficient miss at depth 2 is 76 gate products.
void BM_SeventySixOperatorProducts(benchmark::State& state) {
  Operator m = identity_operator();
  m[entry(3, 3)] = {0.8, 0.0};
  m[entry(3, 4)] = {0.0, -0.6};
  m[entry(4, 3)] = {0.0, -0.6};
  m[entry(4, 4)] = {0.8, 0.0};
  QuantumState psi = QuantumState::uniform_superposition();
  for (auto _ : state) {
    for (int k = 0; k < 76; ++k) {
      benchmark::DoNotOptimize(m);
      psi = psi.apply_operator(m);
    }
    benchmark::DoNotOptimize(psi);
  }
}
BENCHMARK(BM_SeventySixOperatorProducts);

}  // namespace
}  // namespace kvd
