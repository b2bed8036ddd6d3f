/*
 * Configures a VQE through chained rvalue setters and runs it. run prepares the initial state and
 * makes two ansatz objects of the same kind and depth: one owned by the shared cost function, one
 * used only for the final state. It then optimizes once per start and keeps the lowest-cost
 * result. Banner parts go out between the setup steps, so the output stops where a step fails;
 * evaluation counts are summed over the trials.
 */
#include "vqa/vqe.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "platform/failure.hpp"
#include "vqa/ansatz.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/optimizer.hpp"
#include "vqa/report.hpp"

namespace kvd {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// HartreeFock is basis state 0, ClassicalGround is the Hamiltonian's own ground state and Random
// is a fresh random state. A value outside the four cases fails.
QuantumState prepare_initial_state(InitialState kind, const Hamiltonian& h) {
  switch (kind) {
    case InitialState::UniformSuperposition: return QuantumState::uniform_superposition();
    case InitialState::ClassicalGround: return h.ground_state();
    case InitialState::HartreeFock: return value_or_fail(QuantumState::basis_state(0));
    case InitialState::Random: return QuantumState::random(std::nullopt);
  }
  fail("unknown initial state");
}

// The Korvelan ansatz starts every trial from one small cosine profile.
std::vector<double> korvelan_start(std::uint64_t n) {
  std::vector<double> start;
  start.reserve(n);
  const double count = static_cast<double>(n);
  for (std::uint64_t j = 0; j < n; ++j)
    start.push_back(std::cos((static_cast<double>(j) * kTwoPi) / count) * 0.01);
  return start;
}

}  // namespace

VQEBuilder VQEBuilder::with_hamiltonian(std::shared_ptr<const Hamiltonian> h) && {
  hamiltonian = std::move(h);
  return std::move(*this);
}
VQEBuilder VQEBuilder::with_ansatz_depth(std::uint64_t depth) && {
  ansatz_depth = depth;
  return std::move(*this);
}
VQEBuilder VQEBuilder::with_num_random_starts(std::uint64_t starts) && {
  num_random_starts = starts;
  return std::move(*this);
}
VQEBuilder VQEBuilder::with_optimizer_config(const OptimizerConfig& config) && {
  optimizer_config = config;
  return std::move(*this);
}
VQEBuilder VQEBuilder::with_optimizer_type(OptimizerType type) && {
  optimizer_type = type;
  return std::move(*this);
}
VQEBuilder VQEBuilder::with_initial_state(InitialState state) && {
  initial_state = state;
  return std::move(*this);
}
VQEBuilder VQEBuilder::with_ansatz_type(AnsatzType type) && {
  ansatz_type = type;
  return std::move(*this);
}

VQE VQEBuilder::build() && {
  if (!hamiltonian) fail("Hamiltonian must be set");
  return VQE{std::move(hamiltonian), ansatz_depth,   num_random_starts, optimizer_config,
             optimizer_type,         initial_state, ansatz_type};
}

std::vector<double> random_initial_parameters(std::uint64_t count, Rng& rng) {
  std::vector<double> params;
  params.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) params.push_back(uniform(rng, -0.1, 0.1));
  return params;
}

VQEResult VQE::run() const {
  // The first eigenvalue is taken as the exact ground energy.
  const double e0 = hamiltonian->eigenvalues[0];
  print_vqe_banner_head(e0);
  const QuantumState initial = prepare_initial_state(initial_state, *hamiltonian);
  print_vqe_initial_state(initial_state);
  std::unique_ptr<Ansatz> cost_ansatz = make_ansatz(ansatz_type, ansatz_depth);
  // A second ansatz is needed because the first is moved into the cost function; this one only
  // rebuilds the final state.
  const std::unique_ptr<Ansatz> final_ansatz = make_ansatz(ansatz_type, ansatz_depth);
  const std::uint64_t n = cost_ansatz->num_parameters();
  // One cost function, and so one evaluation cache, serves every trial of the run.
  const std::shared_ptr<const CostFunction> cost_function =
      std::make_shared<const VQECostFunction>(hamiltonian, std::move(cost_ansatz), initial);
  print_vqe_settings(*this, n);

  const VQAOptimizer optimizer{optimizer_config, optimizer_type};
  const bool trial_lines = num_random_starts >= 2 && optimizer_config.verbose;
  std::uint64_t total = 0;
  std::optional<OptimizationResult> best;
  for (std::uint64_t k = 1; k <= num_random_starts; ++k) {
    if (trial_lines) print_vqe_trial(k, num_random_starts);
    // A Korvelan run starts every trial from the same profile. The other kinds draw fresh
    // parameters from the thread generator for each trial.
    std::vector<double> start = ansatz_type == AnsatzType::Korvelan
                                    ? korvelan_start(n)
                                    : random_initial_parameters(n, thread_rng());
    OptimizationResult result = optimizer.optimize(cost_function, std::move(start));
    total += result.function_evaluations;
    if (!best) {
      best = std::move(result);
    } else if (best->cost > result.cost) {
      if (trial_lines) print_vqe_new_best(result.cost);
      best = std::move(result);
    }
  }
  // Reached only with zero starts, when the loop never runs.
  if (!best) fail("At least one optimization should have run");

  // Overwrites the best trial's own count with the total over all trials.
  best->function_evaluations = total;
  VQEResult out;
  // The final state applies the best parameters to the initial state. The reported energy is the
  // stored cost, not recomputed from this state.
  out.final_state = final_ansatz->apply(initial, best->params);
  out.optimal_parameters = best->params;
  out.ground_state_energy = best->cost;
  out.classical_ground_energy = e0;
  out.error = std::abs(best->cost - e0);
  out.optimization = std::move(*best);
  print_vqe_report(*this, out);
  return out;
}

}  // namespace kvd
