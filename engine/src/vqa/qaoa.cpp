/*
 * Builds QAOA solvers and runs them. build refuses a missing cost matrix and fills in the exchange
 * mixer. run draws 2p starting angles, gives a QAOACostFunction to VQAOptimizer, rebuilds the
 * final state from the best angles and scores its cost against a reference. The banner is printed
 * before optimising and the report after, so a refused depth prints nothing.
 */
#include "vqa/qaoa.hpp"

#include <format>
#include <string>
#include <utility>

#include "platform/failure.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/qaoa_layers.hpp"
#include "vqa/optimizer.hpp"
#include "vqa/report.hpp"

namespace kvd {
namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;

}  // namespace

Operator exchange_mixer() {
  Operator j{};
  // Row r gets a single 1, in column kDim - 1 - r; every other entry stays zero from the
  // value-initialised operator.
  for (std::size_t r = 0; r < kDim; ++r) j[entry(r, kDim - 1 - r)] = {1.0, 0.0};
  return j;
}

QAOA QAOA::make(std::shared_ptr<const Operator> cost_hamiltonian,
                std::shared_ptr<const Operator> mixer, QAOAConfig config) {
  // A fresh matrix is made on each call, so solvers made without a mixer never share one.
  if (!mixer) mixer = std::make_shared<const Operator>(exchange_mixer());
  return QAOA{std::nullopt, config, std::move(cost_hamiltonian), std::move(mixer)};
}

QAOA QAOABuilder::build() && {
  if (!cost_hamiltonian) fail("Cost Hamiltonian must be set");
  QAOA qaoa = QAOA::make(std::move(cost_hamiltonian), std::move(mixer), config);
  if (classical_optimum) qaoa.classical_optimum = classical_optimum;
  return qaoa;
}

QAOAResult QAOA::run() const { return run(thread_rng()); }

QAOAResult QAOA::run(Rng& rng) const {
  const std::uint64_t p = config.depth;
  // 2p must be representable, and a vector must be able to hold it; beyond that an allocation
  // that cannot be met is reported as exhausted memory.
  if (p > std::vector<double>().max_size() / 2)
    fail(std::format("QAOA depth {} needs more parameters than can be stored", p));
  const std::uint64_t num_params = 2 * p;
  print_qaoa_banner(*this, num_params);

  const QuantumState u = QuantumState::uniform_superposition();
  const std::shared_ptr<const CostFunction> cost_function =
      std::make_shared<const QAOACostFunction>(cost_hamiltonian, mixer, p, u);

  std::vector<double> start;
  start.reserve(num_params);
  // Exactly 2p draws: the p cost angles first, between 0 and pi, then the p mixer angles, between
  // 0 and pi/2.
  for (std::uint64_t k = 0; k < p; ++k) start.push_back(uniform(rng, 0.0, kPi));
  for (std::uint64_t k = 0; k < p; ++k) start.push_back(uniform(rng, 0.0, kHalfPi));

  const VQAOptimizer optimizer{config.optimizer_config, config.optimizer_type};
  OptimizationResult best = optimizer.optimize(cost_function, std::move(start));
  // The optimizer must return one value per angle.
  check_eq(best.params.size(), num_params);

  const QuantumState state = qaoa_state(*cost_hamiltonian, *mixer, best.params, p, u);

  // Without a classical optimum, the reference is 1.5 times the cost energy of the uniform state.
  const double reference = classical_optimum
                               ? *classical_optimum
                               : 1.5 * u.expectation_value(*cost_hamiltonian).re;
  // A reference of +0 or -0 gives ratio 1 instead of a division. A NaN reference fails the
  // comparison and gives a NaN ratio.
  const double ratio = reference == 0.0 ? 1.0 : best.cost / reference;

  QAOAResult result;
  result.optimal_parameters = best.params;
  result.optimal_cost = best.cost;
  // params and cost were copied out before best is moved.
  result.optimization = std::move(best);
  result.optimal_state = state;
  result.approximation_ratio = ratio;
  result.reference_value = reference;
  print_qaoa_report(result);
  return result;
}

}  // namespace kvd
