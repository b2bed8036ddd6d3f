// The QAOA solver: p alternating first-order layers of a cost matrix and a mixer, applied to the
// uniform state, with angles chosen by the optimizer; and measurement sampling of the prepared
// state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "quantum/operator.hpp"
#include "platform/random.hpp"
#include "quantum/state.hpp"
#include "vqa/types.hpp"

namespace kvd {

// The settings of one solver, copied whole into the QAOA.
struct QAOAConfig {
  std::uint64_t depth = 0;  // p, the number of layer pairs; a run optimises 2p angles
  OptimizerConfig optimizer_config;
  OptimizerType optimizer_type = OptimizerType::NelderMead;
};

// What a run returns. Parameter vectors hold the p cost angles first, then the p mixer angles.
struct QAOAResult {
  std::vector<double> optimal_parameters;
  OptimizationResult optimization;
  double optimal_cost = 0.0;
  QuantumState optimal_state;  // not normalised: the layers are not unitary
  double approximation_ratio = 0.0;
  double reference_value = 0.0;  // the classical optimum, else 1.5 Re <u|C|u>
};

// The mean and population standard deviation of the shot costs, and the costs in shot order.
struct SampleStatistics {
  double mean_cost = 0.0;
  double std_dev = 0.0;
  std::vector<double> costs;
};

// Summarises shot costs: sums in shot order, divisor n; NaN mean and deviation for no costs.
SampleStatistics summarize_costs(std::vector<double> costs);

// The default mixer J: ones on the anti-diagonal, mapping |k> to |12 - k>.
Operator exchange_mixer();

struct QAOA {
  std::optional<double> classical_optimum;
  QAOAConfig config;
  std::shared_ptr<const Operator> cost_hamiltonian;
  std::shared_ptr<const Operator> mixer;

  // A solver without a classical optimum; a null mixer means a fresh exchange mixer.
  static QAOA make(std::shared_ptr<const Operator> cost_hamiltonian,
                   std::shared_ptr<const Operator> mixer, QAOAConfig config);

  // Prints the banner, optimises from fresh random angles, prints the report. The first form
  // draws from the thread's generator.
  QAOAResult run() const;
  QAOAResult run(Rng& rng) const;

  // `shots` basis indices drawn with probability |a_k|^2 / W, in draw order.
  std::vector<std::uint64_t> sample(const QuantumState& state, std::uint64_t shots) const;
  std::vector<std::uint64_t> sample(const QuantumState& state, std::uint64_t shots, Rng& rng) const;
  // Re <i|C|i> for each index, in order.
  std::vector<double> sample_costs(std::span<const std::uint64_t> indices) const;
  // sample, then sample_costs, then summarize_costs.
  SampleStatistics sample_statistics(const QuantumState& state, std::uint64_t shots) const;
  SampleStatistics sample_statistics(const QuantumState& state, std::uint64_t shots, Rng& rng) const;
};

// Filled by the caller, then built. A null cost matrix is an internal failure at build(); a null
// mixer gives the exchange mixer.
struct QAOABuilder {
  std::optional<double> classical_optimum;
  QAOAConfig config;
  std::shared_ptr<const Operator> cost_hamiltonian;
  std::shared_ptr<const Operator> mixer;

  QAOA build() &&;
};

}  // namespace kvd
