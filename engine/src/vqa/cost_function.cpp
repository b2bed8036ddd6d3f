/*
 * Computes the gradient and Hessian shared by every cost function, and the memoised VQE and QAOA
 * energies. The gradient spreads its components over the process worker pool. Each pool slot uses
 * a Participant whose parameter copies, key and cache writer are prepared before the map starts.
 * Every energy passes through evaluate_near and then memoised: a cache hit returns at once, and
 * otherwise the energy is computed and offered to try_insert. When the cache has no memory, a
 * worker gets nothing back instead of a throw, and the calling thread turns that into
 * std::bad_alloc. The Hessian runs sequentially through evaluate.
 */
#include "vqa/cost_function.hpp"

#include <cstddef>
#include <new>
#include <optional>
#include <utility>

#include "platform/failure.hpp"
#include "platform/worker_pool.hpp"
#include "vqa/qaoa_layers.hpp"

namespace kvd {

namespace {

constexpr double kShift = 1.5707963267948966;  // pi / 2
// Forward-difference step for GradientMethod::FiniteDifference.
constexpr double kForwardStep = 1e-7;
// Offset h applied to each of the two indices in the Hessian's four-point stencil.
constexpr double kHessianStep = 1e-5;
// 4 * h * h for h = 1e-5, as rounded in 64-bit floating point.
constexpr double kHessianDivisor = 4.0000000000000007e-10;

// Owned copy, so each Hessian point can be perturbed without touching the caller's span.
std::vector<double> copy_of(std::span<const double> params) {
  return std::vector<double>(params.begin(), params.end());
}

// The cached energy of `params`, or compute() stored under their key, built in `key`'s storage
// outside the lock's sections, which hold only the table operations; a new key is stored through
// `writer`, or the cache's shared writer when it is null, and by its difference from the
// neighbourhood's first stored key when there is one. Nothing when there was no memory to store
// it.
template <class Compute>
std::optional<double> memoised(EvaluationCache& cache, std::span<const double> params,
                               Compute compute, ParameterKey& key,
                               EvaluationCache::Writer* writer, KeyNeighbourhood* neighbourhood) {
  // The key is rebuilt in the caller's storage, whose words the gradient reserved beforehand.
  make_parameter_key(params, key);
  // A hit returns the stored energy without running compute.
  if (const auto hit = cache.lookup(key)) return *hit;
  const double energy = compute();
  // The difference against the neighbourhood is computed only when a neighbourhood is given;
  // evaluate passes none.
  if (!cache.try_insert(key, energy, writer, neighbourhood,
                        neighbourhood != nullptr ? neighbourhood->difference(key) : std::nullopt)) {
    // Returning nothing instead of throwing lets a worker stop the map; the caller converts it.
    return std::nullopt;
  }
  return energy;
}

// Turns the cache's out-of-memory result into std::bad_alloc on the calling thread.
double stored_or_bad_alloc(std::optional<double> energy) {
  if (!energy) throw std::bad_alloc();
  return *energy;
}

}  // namespace

// ---- gradient and Hessian, shared by both kinds ----

std::vector<double> CostFunction::gradient(std::span<const double> params,
                                           GradientMethod method) const {
  const std::size_t n = params.size();
  // With no parameters the result is an empty gradient, without touching the pool or the lock.
  if (n == 0) return {};
  const bool shift = method == GradientMethod::ParameterShift;
  // Any method other than the two handled ones gives n zeros.
  if (!shift && method != GradientMethod::FiniteDifference) return std::vector<double>(n, 0.0);
  WorkerPool& pool = process_pool();
  // try_to_lock never waits, so a concurrent gradient on the same object falls back to the local
  // own vector.
  std::unique_lock kept(participants_mutex_, std::try_to_lock);
  std::vector<Participant> own;
  std::vector<Participant>& participants = kept.owns_lock() ? participants_ : own;
  // participants only grows, so a kept vector sized for an earlier, larger map is reused as it is.
  if (const std::size_t most = pool.participants(n); participants.size() < most)
    participants.resize(most);
  EvaluationCache* cache = participant_cache();
  for (std::size_t k = 0; k < participants.size(); ++k) {
    Participant& p = participants[k];
    // Reserving n here lets the map's assign calls refill the copies without allocating on the
    // workers.
    p.plus.reserve(n);
    if (shift) p.minus.reserve(n);
    p.key.words.reserve(parameter_key_words(n));
    // Writer k belongs to slot k and is kept across gradients once obtained.
    if (cache != nullptr && p.writer == nullptr) p.writer = cache->writer(k);
  }
  // Every shifted copy differs from the others in at most two values. An energy that the cache
  // had no memory to store stops the map without a throw on the worker; the caller throws.
  KeyNeighbourhood neighbourhood;
  std::optional<std::vector<double>> components;
  if (shift) {
    // Parameter shift: component i is (E(θ + π/2) − E(θ − π/2)) / 2 with only θ_i shifted. For θ_i
    // = 0.3 it evaluates at 0.3 + 1.5708 and 0.3 − 1.5708.
    components = pool.try_map(n, [&](std::size_t i, std::size_t slot) -> std::optional<double> {
      Participant& p = participants[slot];
      p.plus.assign(params.begin(), params.end());
      p.minus.assign(params.begin(), params.end());
      p.plus[i] = p.plus[i] + kShift;
      p.minus[i] = p.minus[i] + -kShift;
      const std::optional<double> e_plus = evaluate_near(p.plus, &neighbourhood, p);
      if (!e_plus) return std::nullopt;
      const std::optional<double> e_minus = evaluate_near(p.minus, &neighbourhood, p);
      if (!e_minus) return std::nullopt;
      return (*e_plus - *e_minus) * 0.5;
    });
  } else {
    components = pool.try_map(n, [&](std::size_t i, std::size_t slot) -> std::optional<double> {
      Participant& p = participants[slot];
      p.plus.assign(params.begin(), params.end());
      // Forward difference: component i is (E(θ + 1e-7·e_i) − E(θ)) / 1e-7.
      p.plus[i] = kForwardStep + params[i];
      const std::optional<double> e_forward = evaluate_near(p.plus, &neighbourhood, p);
      if (!e_forward) return std::nullopt;
      // The unshifted point has the same key for every component, so once it is stored, later
      // components find it in the cache. It is stored without a neighbourhood.
      const std::optional<double> e_base = evaluate_near(params, nullptr, p);
      if (!e_base) return std::nullopt;
      return (*e_forward - *e_base) / kForwardStep;
    });
  }
  // An absent result means at least one component returned nothing.
  if (!components) throw std::bad_alloc();
  return std::move(*components);
}

std::vector<std::vector<double>> CostFunction::hessian(std::span<const double> params) const {
  const std::size_t n = params.size();
  // An n × n matrix of zeros, so n = 0 returns an empty matrix.
  std::vector<std::vector<double>> h(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    // Only entries with j ≥ i are evaluated and then mirrored: n(n + 1)/2 entries at four
    // evaluations each.
    for (std::size_t j = i; j < n; ++j) {
      std::vector<double> pp = copy_of(params), pm = pp, mp = pp, mm = pp;
      pp[i] = pp[i] + kHessianStep;
      pm[i] = pm[i] + kHessianStep;
      mp[i] = mp[i] + -kHessianStep;
      mm[i] = mm[i] + -kHessianStep;
      // On the diagonal, where j = i, the offsets stack. pp moves θ_i by +2h, mm by −2h, and pm
      // and mp return to θ, so the entry is (E(θ+2h) − 2E(θ) + E(θ−2h)) / 4h².
      pp[j] = pp[j] + kHessianStep;
      pm[j] = pm[j] + -kHessianStep;
      mp[j] = mp[j] + kHessianStep;
      mm[j] = mm[j] + -kHessianStep;
      // evaluate is virtual, so for the memoised kinds below a repeated point, such as the
      // diagonal's pm and mp, can come from the cache.
      const double e_pp = evaluate(pp);
      const double e_pm = evaluate(pm);
      const double e_mp = evaluate(mp);
      const double e_mm = evaluate(mm);
      // Mixed central difference (E++ − E+− − E−+ + E−−) / 4h².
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

// A fresh participant has no writer, so the cache's shared writer stores the result, with no
// neighbourhood.
double VQECostFunction::evaluate(std::span<const double> params) const {
  Participant alone;
  return stored_or_bad_alloc(evaluate_near(params, nullptr, alone));
}

std::optional<double> VQECostFunction::evaluate_near(std::span<const double> params,
                                      KeyNeighbourhood* neighbourhood,
                                      Participant& participant) const {
  return memoised(
      *cache_, params,
      [&] {
        // Only the real part is kept; the ansatz's apply rejects a wrong parameter count.
        return ansatz_->apply(initial_state_, params).expectation_value(hamiltonian_operator_).re;
      },
      participant.key, participant.writer, neighbourhood);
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

// Two angles for each layer pair.
std::uint64_t QAOACostFunction::num_parameters() const { return 2 * depth_; }

double QAOACostFunction::evaluate(std::span<const double> params) const {
  Participant alone;
  return stored_or_bad_alloc(evaluate_near(params, nullptr, alone));
}

std::optional<double> QAOACostFunction::evaluate_near(std::span<const double> params,
                                       KeyNeighbourhood* neighbourhood,
                                       Participant& participant) const {
  // The count is checked before the key is built, so a wrong count never reaches the cache.
  check_eq(params.size(), 2 * depth_, "QAOA requires 2*depth parameters");
  return memoised(
      *cache_, params,
      [&] {
        // qaoa_state builds the layered state from initial_state_, and its energy is taken against
        // the same cost operator.
        return qaoa_state(*cost_hamiltonian_, *mixer_, params, depth_, initial_state_)
            .expectation_value(*cost_hamiltonian_)
            .re;
      },
      participant.key, participant.writer, neighbourhood);
}

}  // namespace kvd
