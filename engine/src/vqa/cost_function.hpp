// Cost functions minimised by the optimizer, each with its evaluation cache and a gradient whose
// components run in parallel on the worker pool.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "hamiltonian/hamiltonian.hpp"
#include "quantum/operator.hpp"
#include "quantum/state.hpp"
#include "vqa/ansatz.hpp"
#include "vqa/types.hpp"

namespace kvd {

// The cache key of a parameter vector: each value in fixed-point with 10 digits, joined by ",".
std::string format_parameter_key(std::span<const double> params);

// The first-order layer I - i x M: entry (r, c) is (delta_rc + x Im M_rc, -x Re M_rc).
Operator first_order_evolution(const Operator& m, double x);

// The state that p first-order QAOA layer pairs make of `initial`: for l = 0 .. p - 1,
// psi <- (I - i gamma_l C) psi, then psi <- (I - i beta_l B) psi, with the gammas params[0 .. p)
// and the betas params[p .. 2p). Not normalised.
QuantumState qaoa_state(const Operator& cost, const Operator& mixer, std::span<const double> params,
                        std::uint64_t depth, const QuantumState& initial);

// Memo of computed costs, keyed by parameter text, behind one lock. A failure while the lock is
// held poisons it: every later lookup or insertion is then an internal failure.
class EvaluationCache {
 public:
  std::optional<double> lookup(const std::string& key) const;
  // Inserts or replaces.
  void insert(std::string key, double value);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  std::unordered_map<std::string, double> entries_;
};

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
  std::shared_ptr<const Operator> cost_hamiltonian_;
  std::shared_ptr<const Operator> mixer_;
  std::uint64_t depth_;
  QuantumState initial_state_;
  std::shared_ptr<EvaluationCache> cache_;
};

}  // namespace kvd
