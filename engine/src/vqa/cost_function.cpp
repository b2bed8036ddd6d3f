#include "vqa/cost_function.hpp"

#include <cstddef>
#include <utility>

#include "platform/failure.hpp"
#include "platform/number_format.hpp"
#include "platform/worker_pool.hpp"

namespace kvd {

namespace {

constexpr int kKeyDigits = 10;
constexpr double kShift = 1.5707963267948966;  // pi / 2
constexpr double kForwardStep = 1e-7;
constexpr double kHessianStep = 1e-5;
// 4 * h * h for h = 1e-5, as rounded in 64-bit floating point.
constexpr double kHessianDivisor = 4.0000000000000007e-10;

std::vector<double> copy_of(std::span<const double> params) {
  return std::vector<double>(params.begin(), params.end());
}

}  // namespace

std::string format_parameter_key(std::span<const double> params) {
  std::string key;
  key.reserve(params.size() * 16);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) key.push_back(',');
    append_fixed(key, params[i], kKeyDigits);
  }
  return key;
}

Operator first_order_evolution(const Operator& m, double x) {
  Operator out;
  for (std::size_t c = 0; c < kDim; ++c) {
    for (std::size_t r = 0; r < kDim; ++r) {
      const Complex a = m[entry(r, c)];
      const double delta = r == c ? 1.0 : 0.0;
      out[entry(r, c)] = {delta + x * a.im, -(x * a.re)};
    }
  }
  return out;
}

QuantumState qaoa_state(const Operator& cost, const Operator& mixer, std::span<const double> params,
                        std::uint64_t depth, const QuantumState& initial) {
  QuantumState psi = initial;
  for (std::uint64_t l = 0; l < depth; ++l) {
    psi = psi.apply_operator(first_order_evolution(cost, params[l]));
    psi = psi.apply_operator(first_order_evolution(mixer, params[depth + l]));
  }
  return psi;
}

// ---- evaluation cache ----

namespace {

// The cache's sections last well under a microsecond, so a thread that finds the lock taken
// retries for a moment before it blocks: sleeping and being woken costs far more than the wait.
std::unique_lock<std::mutex> acquire(std::mutex& mutex) {
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock(mutex);
}

}  // namespace

// Each section checks the poison mark first and sets it when anything fails while it holds the
// lock, so a half-done update is never read.
std::optional<double> EvaluationCache::lookup(const std::string& key) const {
  const auto lock = acquire(mutex_);
  if (poisoned_) fail(std::string(kPoisonedLockText));
  try {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

void EvaluationCache::insert(std::string key, double value) {
  const auto lock = acquire(mutex_);
  if (poisoned_) fail(std::string(kPoisonedLockText));
  try {
    entries_.insert_or_assign(std::move(key), value);
  } catch (...) {
    poisoned_ = true;
    throw;
  }
}

std::size_t EvaluationCache::size() const {
  const auto lock = acquire(mutex_);
  if (poisoned_) fail(std::string(kPoisonedLockText));
  return entries_.size();
}

// ---- gradient and Hessian, shared by both kinds ----

std::vector<double> CostFunction::gradient(std::span<const double> params,
                                           GradientMethod method) const {
  const std::size_t n = params.size();
  if (n == 0) return {};
  switch (method) {
    case GradientMethod::ParameterShift:
      return parallel_map(n, [&](std::size_t i) {
        std::vector<double> plus = copy_of(params);
        std::vector<double> minus = copy_of(params);
        plus[i] = plus[i] + kShift;
        minus[i] = minus[i] + -kShift;
        const double e_plus = evaluate(plus);
        const double e_minus = evaluate(minus);
        return (e_plus - e_minus) * 0.5;
      });
    case GradientMethod::FiniteDifference:
      return parallel_map(n, [&](std::size_t i) {
        std::vector<double> forward = copy_of(params);
        forward[i] = kForwardStep + params[i];
        const double e_forward = evaluate(forward);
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
  std::string key = format_parameter_key(params);
  if (const auto hit = cache_->lookup(key)) return *hit;
  const QuantumState psi = ansatz_->apply(initial_state_, params);
  const double energy = psi.expectation_value(hamiltonian_operator_).re;
  cache_->insert(std::move(key), energy);
  return energy;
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
  check_eq(params.size(), 2 * depth_, "QAOA requires 2*depth parameters");
  std::string key = format_parameter_key(params);
  if (const auto hit = cache_->lookup(key)) return *hit;
  const QuantumState psi =
      qaoa_state(*cost_hamiltonian_, *mixer_, params, depth_, initial_state_);
  const double energy = psi.expectation_value(*cost_hamiltonian_).re;
  cache_->insert(std::move(key), energy);
  return energy;
}

}  // namespace kvd
