/*
 * Times apply_operator and expectation_value against one dense operator, both on the state drawn
 * with seed 7, so every run measures the same amplitudes and entries; DoNotOptimize on input and
 * result keeps each call inside the timed loop.
 */
#include <benchmark/benchmark.h>

#include <cmath>

#include "quantum/state.hpp"

namespace kvd {
namespace {

// Every entry gets a complex value from cos and sin of its flat index, giving a dense operator.
Operator dense_operator() {
  Operator m;
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = {std::cos(0.7 * double(i)), std::sin(1.3 * double(i))};
  return m;
}

void BM_ApplyOperator(benchmark::State& bench) {
  const Operator op = dense_operator();
  QuantumState psi = QuantumState::random(7);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(psi);
    QuantumState out = psi.apply_operator(op);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ApplyOperator);

void BM_ExpectationValue(benchmark::State& bench) {
  const Operator op = dense_operator();
  QuantumState psi = QuantumState::random(7);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(psi);
    Complex e = psi.expectation_value(op);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_ExpectationValue);

}  // namespace
}  // namespace kvd
