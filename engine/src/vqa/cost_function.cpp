#include "vqa/cost_function.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "platform/failure.hpp"
#include "platform/worker_pool.hpp"
#include "vqa/qaoa_layers.hpp"

namespace kvd {

namespace {

constexpr double kShift = 1.5707963267948966;  // pi / 2
constexpr double kForwardStep = 1e-7;
constexpr double kHessianStep = 1e-5;
// 4 * h * h for h = 1e-5, as rounded in 64-bit floating point.
constexpr double kHessianDivisor = 4.0000000000000007e-10;

std::vector<double> copy_of(std::span<const double> params) {
  return std::vector<double>(params.begin(), params.end());
}

// Each worker's copies of the parameters for a gradient component, their storage reused from one
// component to the next.
std::array<std::vector<double>, 2>& worker_copies() {
  thread_local std::array<std::vector<double>, 2> copies;
  return copies;
}

// Each thread's key, its storage reused from one evaluation to the next.
ParameterKey& key_scratch() {
  thread_local ParameterKey key;
  return key;
}

// The cached energy of `params`, or compute() stored under their key. The key (and its difference
// from the neighbourhood's first stored key) is built outside the lock's sections, so they hold
// only the table operations.
template <class Compute>
double memoised(EvaluationCache& cache, std::span<const double> params, Compute compute,
                KeyNeighbourhood* neighbourhood) {
  ParameterKey& key = key_scratch();
  make_parameter_key(params, key);
  if (const auto hit = cache.lookup(key)) return *hit;
  const double energy = compute();
  cache.insert(key, energy, neighbourhood,
               neighbourhood != nullptr ? neighbourhood->difference(key) : std::nullopt);
  return energy;
}

}  // namespace

// ---- gradient and Hessian, shared by both kinds ----

std::vector<double> CostFunction::gradient(std::span<const double> params,
                                           GradientMethod method) const {
  const std::size_t n = params.size();
  if (n == 0) return {};
  // Every shifted copy differs from the others in at most two values.
  KeyNeighbourhood neighbourhood;
  switch (method) {
    case GradientMethod::ParameterShift:
      return parallel_map(n, [&](std::size_t i) {
        auto& [plus, minus] = worker_copies();
        plus.assign(params.begin(), params.end());
        minus.assign(params.begin(), params.end());
        plus[i] = plus[i] + kShift;
        minus[i] = minus[i] + -kShift;
        const double e_plus = evaluate_near(plus, &neighbourhood);
        const double e_minus = evaluate_near(minus, &neighbourhood);
        return (e_plus - e_minus) * 0.5;
      });
    case GradientMethod::FiniteDifference:
      return parallel_map(n, [&](std::size_t i) {
        std::vector<double>& forward = worker_copies()[0];
        forward.assign(params.begin(), params.end());
        forward[i] = kForwardStep + params[i];
        const double e_forward = evaluate_near(forward, &neighbourhood);
        const double e_base = evaluate(params);
        return (e_forward - e_base) / kForwardStep;
      });
    default:
      return std::vector<double>(n, 0.0);
  }
}

std::vector<std::vector<double>> CostFunction::hessian(std::span<const double> params) const {
  const std::size_t n = params.size();
  std::vector<std::vector<double>> h(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i; j < n; ++j) {
      std::vector<double> pp = copy_of(params), pm = pp, mp = pp, mm = pp;
      pp[i] = pp[i] + kHessianStep;
      pm[i] = pm[i] + kHessianStep;
      mp[i] = mp[i] + -kHessianStep;
      mm[i] = mm[i] + -kHessianStep;
      pp[j] = pp[j] + kHessianStep;
      pm[j] = pm[j] + -kHessianStep;
      mp[j] = mp[j] + kHessianStep;
      mm[j] = mm[j] + -kHessianStep;
      const double e_pp = evaluate(pp);
      const double e_pm = evaluate(pm);
      const double e_mp = evaluate(mp);
      const double e_mm = evaluate(mm);
      h[i][j] = (((e_pp - e_pm) - e_mp) + e_mm) / kHessianDivisor;
      h[j][i] = h[i][j];
    }
  }
  return h;
}

// ---- VQE ----

VQECostFunction::VQECostFunction(std::shared_ptr<const Hamiltonian> hamiltonian,
                                 std::unique_ptr<Ansatz> ansatz, const QuantumState& initial_state)
    : hamiltonian_(std::move(hamiltonian)),
      hamiltonian_operator_(to_operator(hamiltonian_->matrix)),
      ansatz_(std::move(ansatz)),
      initial_state_(initial_state),
      cache_(std::make_shared<EvaluationCache>()) {}

std::uint64_t VQECostFunction::num_parameters() const { return ansatz_->num_parameters(); }

double VQECostFunction::evaluate(std::span<const double> params) const {
  return evaluate_near(params, nullptr);
}

double VQECostFunction::evaluate_near(std::span<const double> params,
                                      KeyNeighbourhood* neighbourhood) const {
  return memoised(
      *cache_, params,
      [&] {
        return ansatz_->apply(initial_state_, params).expectation_value(hamiltonian_operator_).re;
      },
      neighbourhood);
}

// ---- QAOA ----

QAOACostFunction::QAOACostFunction(std::shared_ptr<const Operator> cost_hamiltonian,
                                   std::shared_ptr<const Operator> mixer, std::uint64_t depth,
                                   const QuantumState& initial_state)
    : cost_hamiltonian_(std::move(cost_hamiltonian)),
      mixer_(std::move(mixer)),
      depth_(depth),
      initial_state_(initial_state),
      cache_(std::make_shared<EvaluationCache>()) {}

std::uint64_t QAOACostFunction::num_parameters() const { return 2 * depth_; }

double QAOACostFunction::evaluate(std::span<const double> params) const {
  return evaluate_near(params, nullptr);
}

double QAOACostFunction::evaluate_near(std::span<const double> params,
                                       KeyNeighbourhood* neighbourhood) const {
  check_eq(params.size(), 2 * depth_, "QAOA requires 2*depth parameters");
  return memoised(
      *cache_, params,
      [&] {
        return qaoa_state(*cost_hamiltonian_, *mixer_, params, depth_, initial_state_)
            .expectation_value(*cost_hamiltonian_)
            .re;
      },
      neighbourhood);
}

}  // namespace kvd
