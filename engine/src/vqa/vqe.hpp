// The variational quantum eigensolver: an ansatz on an initial state, its energy under a graph
// Hamiltonian minimised from one or several starting points, compared with the exact ground energy.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hamiltonian/hamiltonian.hpp"
#include "platform/random.hpp"
#include "quantum/state.hpp"
#include "vqa/types.hpp"

namespace kvd {

struct VQEResult {
  std::vector<double> optimal_parameters;
  // The best trial's result; its function_evaluations is the sum over all trials.
  OptimizationResult optimization;
  double ground_state_energy = 0.0;  // the best trial's cost, not re-evaluated
  QuantumState final_state;
  double classical_ground_energy = 0.0;  // the lowest eigenvalue
  double error = 0.0;                    // |ground_state_energy - classical_ground_energy|
};

struct VQE {
  std::shared_ptr<const Hamiltonian> hamiltonian;
  std::uint64_t ansatz_depth = 3;
  std::uint64_t num_random_starts = 1;
  OptimizerConfig optimizer_config;
  OptimizerType optimizer_type = OptimizerType::Adam;
  InitialState initial_state = InitialState::UniformSuperposition;
  AnsatzType ansatz_type = AnsatzType::HardwareEfficient;

  // Prints the banner, runs every trial, prints the report. Random starting parameters and the
  // random initial state are drawn afresh on every run.
  VQEResult run() const;
};

// Configures a VQE; every setter takes the builder as an rvalue and returns it, so calls chain.
struct VQEBuilder {
  std::shared_ptr<const Hamiltonian> hamiltonian;  // null until set
  std::uint64_t ansatz_depth = 3;
  std::uint64_t num_random_starts = 1;
  OptimizerConfig optimizer_config{
      .max_iterations = 1000,
      .tolerance = 1e-6,
      .energy_tolerance = 0.001,
      .learning_rate = 0.01,
      .gradient_method = GradientMethod::ParameterShift,
      .verbose = true,
  };
  OptimizerType optimizer_type = OptimizerType::Adam;
  InitialState initial_state = InitialState::UniformSuperposition;
  AnsatzType ansatz_type = AnsatzType::HardwareEfficient;

  static VQEBuilder make() { return {}; }

  // Replaces (and so releases) any Hamiltonian set earlier.
  VQEBuilder with_hamiltonian(std::shared_ptr<const Hamiltonian> h) &&;
  VQEBuilder with_ansatz_depth(std::uint64_t depth) &&;
  VQEBuilder with_num_random_starts(std::uint64_t starts) &&;
  VQEBuilder with_optimizer_config(const OptimizerConfig& config) &&;
  VQEBuilder with_optimizer_type(OptimizerType type) &&;
  VQEBuilder with_initial_state(InitialState state) &&;
  VQEBuilder with_ansatz_type(AnsatzType type) &&;

  // Without a Hamiltonian: the internal failure "Hamiltonian must be set".
  VQE build() &&;
};

// `count` draws uniform in [-0.1, 0.1), in index order.
std::vector<double> random_initial_parameters(std::uint64_t count, Rng& rng);

}  // namespace kvd
