// The cost functions the optimizer minimises (VQE and QAOA energies), each with its evaluation
// cache, a gradient whose components run on the worker pool, and a Hessian.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "hamiltonian/hamiltonian.hpp"
#include "quantum/operator.hpp"
#include "quantum/state.hpp"
#include "vqa/ansatz.hpp"
#include "vqa/evaluation_cache.hpp"
#include "vqa/types.hpp"

namespace kvd {

class CostFunction {
 public:
  virtual ~CostFunction() = default;
  virtual double evaluate(std::span<const double> params) const = 0;
  // Component i by the parameter-shift rule or a forward difference over this object's own
  // evaluate, computed on the worker pool; any other method gives zeros.
  virtual std::vector<double> gradient(std::span<const double> params, GradientMethod method) const;
  // Central differences with h = 1e-5, sequential, mirrored.
  virtual std::vector<std::vector<double>> hessian(std::span<const double> params) const;
  virtual std::uint64_t num_parameters() const = 0;

 protected:
  // What one participant of the gradient's map works with: its copies of the parameters, its key
  // and the cache writer it stores through, all made by the calling thread before the map opens,
  // so that the participant allocates nothing but what the cache itself needs. Each starts a cache
  // line of its own, since the participants write theirs at once.
  struct alignas(64) Participant {
    Participant() {}  // leaves the key's words unwritten, as a vector's resize would zero them
    std::vector<double> plus, minus;
    ParameterKey key;
    EvaluationCache::Writer* writer = nullptr;
  };
  // The cache whose writers the participants store through, if the cost function has one.
  virtual EvaluationCache* participant_cache() const { return nullptr; }
  // evaluate, on a participant, for a vector that the gradient's other copies lie close to (with
  // a neighbourhood): a cost function with a cache may store its key by the difference from
  // theirs. Nothing, without a throw, when the cache has no memory to store the energy.
  virtual std::optional<double> evaluate_near(std::span<const double> params, KeyNeighbourhood*,
                                              Participant&) const {
    return evaluate(params);
  }

 private:
  // The gradient's participants, kept from one gradient to the next, so that their memory stays
  // where the workers last touched it; a gradient that finds them taken (by another thread's
  // gradient of the same object) makes its own.
  mutable std::mutex participants_mutex_;
  mutable std::vector<Participant> participants_;
};

// The energy Re <psi|H|psi> of the ansatz state, memoised.
class VQECostFunction final : public CostFunction {
 public:
  VQECostFunction(std::shared_ptr<const Hamiltonian> hamiltonian, std::unique_ptr<Ansatz> ansatz,
                  const QuantumState& initial_state);
  double evaluate(std::span<const double> params) const override;
  std::uint64_t num_parameters() const override;
  const EvaluationCache& cache() const { return *cache_; }

 private:
  EvaluationCache* participant_cache() const override { return cache_.get(); }
  std::optional<double> evaluate_near(std::span<const double> params,
                                      KeyNeighbourhood* neighbourhood,
                                      Participant& participant) const override;

  std::shared_ptr<const Hamiltonian> hamiltonian_;
  // The Hamiltonian's real matrix as a complex operator (zero imaginary parts), made once.
  Operator hamiltonian_operator_;
  std::unique_ptr<Ansatz> ansatz_;
  QuantumState initial_state_;
  std::shared_ptr<EvaluationCache> cache_;
};

// The energy Re <psi|C|psi> of the state that p first-order QAOA layer pairs make, memoised.
class QAOACostFunction final : public CostFunction {
 public:
  QAOACostFunction(std::shared_ptr<const Operator> cost_hamiltonian,
                   std::shared_ptr<const Operator> mixer, std::uint64_t depth,
                   const QuantumState& initial_state);
  double evaluate(std::span<const double> params) const override;
  std::uint64_t num_parameters() const override;
  const EvaluationCache& cache() const { return *cache_; }

 private:
  EvaluationCache* participant_cache() const override { return cache_.get(); }
  std::optional<double> evaluate_near(std::span<const double> params,
                                      KeyNeighbourhood* neighbourhood,
                                      Participant& participant) const override;

  std::shared_ptr<const Operator> cost_hamiltonian_;
  std::shared_ptr<const Operator> mixer_;
  std::uint64_t depth_;
  QuantumState initial_state_;
  std::shared_ptr<EvaluationCache> cache_;
};

}  // namespace kvd
