// VQE cost evaluations (miss and hit) with both circuit kinds VQE runs most, the parts of a miss
// (the circuit alone, the key alone), and the parallel parameter-shift gradient on the process
// pool (make bench runs the gradient benchmarks again with KORVELAN_NUM_THREADS=1).
#include <benchmark/benchmark.h>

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

std::unique_ptr<VQECostFunction> make_cost(AnsatzType type = AnsatzType::HardwareEfficient) {
  return std::make_unique<VQECostFunction>(standard_hamiltonian(), make_ansatz(type, kDepth),
                                           QuantumState::uniform_superposition());
}

std::vector<double> start_params() {
  std::vector<double> p(kParams);
  for (std::size_t k = 0; k < kParams; ++k) p[k] = 0.1 * std::sin(static_cast<double>(k) + 0.5);
  return p;
}

// Each iteration evaluates a new vector; the cost function is renewed now and then so the cache
// does not grow without bound.
void evaluate_misses(benchmark::State& state, AnsatzType type) {
  auto cost = make_cost(type);
  auto p = start_params();
  std::size_t count = 0;
  for (auto _ : state) {
    p[1] = 1e-6 * static_cast<double>(++count);
    benchmark::DoNotOptimize(cost->evaluate(p));
    if (count % 4096 == 0) {
      state.PauseTiming();
      cost = make_cost(type);
      state.ResumeTiming();
    }
  }
}

void BM_VqeEvaluateMiss(benchmark::State& state) {
  evaluate_misses(state, AnsatzType::HardwareEfficient);
}
BENCHMARK(BM_VqeEvaluateMiss);

void BM_VqeEvaluateMissKorvelan(benchmark::State& state) {
  evaluate_misses(state, AnsatzType::Korvelan);
}
BENCHMARK(BM_VqeEvaluateMissKorvelan);

void BM_VqeEvaluateHit(benchmark::State& state) {
  auto cost = make_cost();
  const auto p = start_params();
  cost->evaluate(p);
  for (auto _ : state) benchmark::DoNotOptimize(cost->evaluate(p));
}
BENCHMARK(BM_VqeEvaluateHit);

// The key of 52 parameters in reused storage, the part of a hit spent outside the cache.
void BM_ParameterKey(benchmark::State& state) {
  const auto p = start_params();
  ParameterKey key;
  for (auto _ : state) {
    make_parameter_key(p, key);
    benchmark::DoNotOptimize(key);
  }
}
BENCHMARK(BM_ParameterKey);

// 52 components, 104 misses, on a fresh cost function each time; the previous one is freed
// with the timer paused.
void BM_Gradient(benchmark::State& state) {
  state.counters["workers"] = static_cast<double>(pool_size());
  const auto p = start_params();
  std::unique_ptr<VQECostFunction> cost;
  for (auto _ : state) {
    state.PauseTiming();
    cost = make_cost();
    state.ResumeTiming();
    benchmark::DoNotOptimize(cost->gradient(p, GradientMethod::ParameterShift));
  }
}
BENCHMARK(BM_Gradient)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Runs of 50 gradients at consecutive points, as an optimizer asks for them, each run on a cost
// function whose cache already holds range(0) entries; making and filling it is not timed. The
// time is the mean over every gradient.
void BM_GradientConsecutive(benchmark::State& state) {
  const auto filled = static_cast<std::size_t>(state.range(0));
  state.counters["workers"] = static_cast<double>(pool_size());
  auto p = start_params();
  std::unique_ptr<VQECostFunction> cost;
  std::size_t count = 0;
  for (auto _ : state) {
    if (count % 50 == 0) {
      state.PauseTiming();
      cost = make_cost();
      auto q = start_params();
      for (std::size_t k = 0; cost->cache().size() < filled; ++k) {
        q[k % kParams] = q[k % kParams] + 0.37;
        cost->gradient(q, GradientMethod::ParameterShift);
      }
      state.ResumeTiming();
    }
    p[count % kParams] = p[count % kParams] + 1e-3;
    ++count;
    benchmark::DoNotOptimize(cost->gradient(p, GradientMethod::ParameterShift));
  }
}
BENCHMARK(BM_GradientConsecutive)
    ->Arg(0)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The hardware-efficient circuit of depth 2 alone: 76 gates, 50 cosine and sine pairs.
void BM_HardwareEfficientApply(benchmark::State& state) {
  const HardwareEfficientAnsatz ansatz(kDepth);
  auto p = start_params();
  const QuantumState psi = QuantumState::uniform_superposition();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(ansatz.apply(psi, p));
  }
}
BENCHMARK(BM_HardwareEfficientApply);

}  // namespace
}  // namespace kvd
