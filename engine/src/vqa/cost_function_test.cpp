/*
 * Tests the VQE and QAOA cost functions and the gradient and Hessian code they share: energies,
 * the cache keyed by parameters rounded to ten digits, parameter-shift and forward-difference
 * gradients computed on the worker pool, and central-difference Hessians. CountingAnsatz wraps a
 * real ansatz and bumps a shared atomic counter on each apply, so CountedVqe can tell cache hits
 * from real circuit runs. FormulaCost has no cache and appends every vector it is asked for to a
 * mutex-guarded log, so tests can check how many evaluations happen, in what order and on which
 * threads. Many checks use exact floating-point equality, so they also pin down the order in which
 * terms are combined.
 */
#include "vqa/cost_function.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.hpp"
#include "platform/worker_pool.hpp"
#include "test_support/capture_fd.hpp"
#include "test_support/failing_allocation.hpp"
#include "test_support/failure_text.hpp"
#include "vqa/qaoa_layers.hpp"

namespace kvd {
namespace {

using test_support::failure_text;

// Deterministic values with amplitude up to 1.5; for example, k = 0 gives 1.5 sin(0.2), about
// 0.298.
std::vector<double> sample_params(std::size_t n) {
  std::vector<double> p(n);
  for (std::size_t k = 0; k < n; ++k) p[k] = std::sin(1.3 * static_cast<double>(k) + 0.2) * 1.5;
  return p;
}

// H = -L of the complete graph on 13 nodes: -12 on the diagonal, 1 elsewhere.
std::shared_ptr<const Hamiltonian> complete_graph_hamiltonian() {
  // Only `matrix` is written, so tests built on this Hamiltonian depend on its matrix and nothing
  // else; the result converts to a shared_ptr to const on return.
  auto h = std::make_shared<Hamiltonian>();
  for (std::size_t c = 0; c < kDim; ++c)
    for (std::size_t r = 0; r < kDim; ++r) h->matrix[entry(r, c)] = r == c ? -12.0 : 1.0;
  return h;
}

// Forwards to a real ansatz and counts its applications.
class CountingAnsatz final : public Ansatz {
 public:
  // The counter is shared because the wrapper is moved into the cost function, and the test still
  // has to read the counter afterwards.
  CountingAnsatz(std::unique_ptr<Ansatz> inner, std::shared_ptr<std::atomic<int>> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  QuantumState apply(const QuantumState& input, std::span<const double> params) const override {
    // Atomic because gradients call apply from several pool workers at once; the count goes up
    // before forwarding, so an apply that fails is counted too.
    ++*count_;
    return inner_->apply(input, params);
  }
  // Forwarded so the cost function sees the inner ansatz's parameter count, which is what the
  // tests' expected counts (26, 39, 52) rely on.
  std::uint64_t num_parameters() const override { return inner_->num_parameters(); }
  AnsatzType ansatz_type() const override { return inner_->ansatz_type(); }
  std::uint64_t depth() const override { return inner_->depth(); }

 private:
  std::unique_ptr<Ansatz> inner_;
  std::shared_ptr<std::atomic<int>> count_;
};

struct CountedVqe {
  // Declared before `cost` so it is initialized first, since the initializer of `cost` copies this
  // pointer into the wrapper.
  std::shared_ptr<std::atomic<int>> applications = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<VQECostFunction> cost;
  explicit CountedVqe(std::unique_ptr<Ansatz> ansatz,
                      QuantumState initial = QuantumState::uniform_superposition())
      : cost(std::make_unique<VQECostFunction>(
            complete_graph_hamiltonian(),
            std::make_unique<CountingAnsatz>(std::move(ansatz), applications), initial)) {}
};

// A cost given by a formula, logging every vector it evaluates (in evaluation order).
class FormulaCost final : public CostFunction {
 public:
  explicit FormulaCost(std::function<double(std::span<const double>)> f) : f_(std::move(f)) {}
  double evaluate(std::span<const double> params) const override {
    {
      // Gradients evaluate from worker threads, so appends are serialized; log order is the order
      // in which evaluations reach this lock.
      std::lock_guard lock(mutex_);
      // The vector is logged before `f_` runs, so a vector that makes the formula fail is still
      // recorded.
      log_.emplace_back(params.begin(), params.end());
    }
    return f_(params);
  }
  // Returns 0, yet gradients of 64 or 16 components come back, so gradient length follows the
  // input vector here.
  std::uint64_t num_parameters() const override { return 0; }
  std::vector<std::vector<double>> log() const {
    // Returns a copy taken under the lock, so callers can scan it while evaluations continue.
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::function<double(std::span<const double>)> f_;
  mutable std::mutex mutex_;
  mutable std::vector<std::vector<double>> log_;
};

// sum_k (k + 1) p_k: the gradient's components are all different.
double weighted_sum(std::span<const double> p) {
  // The derivative along p_k is k + 1; for example, component 5 has slope 6, as checked after a
  // failing gradient.
  double total = 0.0;
  for (std::size_t k = 0; k < p.size(); ++k) total += static_cast<double>(k + 1) * p[k];
  return total;
}

TEST(VqeCost, EnergyIsTheExpectationOfTheAnsatzState) {
  const auto h = complete_graph_hamiltonian();
  const QuantumState initial = QuantumState::basis_state(0).value();
  // HardwareEfficientAnsatz(1) takes 26 parameters.
  VQECostFunction cost(h, std::make_unique<HardwareEfficientAnsatz>(1), initial);
  EXPECT_EQ(cost.num_parameters(), 26u);
  // Zero angles leave |0>, whose energy is H(0, 0).
  EXPECT_EQ(cost.evaluate(std::vector<double>(26, 0.0)), -12.0);
  const auto p = sample_params(26);
  const QuantumState psi = HardwareEfficientAnsatz(1).apply(initial, p);
  // Exact equality: evaluate must apply the ansatz to the initial state and take the real part of
  // the expectation against to_operator(h->matrix), with no different arithmetic.
  EXPECT_EQ(cost.evaluate(p), psi.expectation_value(to_operator(h->matrix)).re);
  // Two distinct vectors were evaluated, so there are two entries.
  EXPECT_EQ(cost.cache().size(), 2u);
}

TEST(VqeCost, GroundStateOfTheStandardGraphHasTheLowestEigenvalue) {
  const auto h = std::make_shared<const Hamiltonian>(
      Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()));
  // With zero parameters and the ground state as input, the energy is the lowest eigenvalue, -13
  // for the standard graph.
  VQECostFunction cost(h, std::make_unique<KorvelanAnsatz>(0, false), h->ground_state());
  EXPECT_NEAR(cost.evaluate({}), h->eigenvalues[0], 1e-12);
  EXPECT_NEAR(cost.evaluate({}), -13.0, 1e-12);
}

TEST(VqeCost, RepeatedAndRoundedVectorsAreServedFromTheCache) {
  CountedVqe vqe(std::make_unique<KorvelanAnsatz>(1, false));
  std::vector<double> p = sample_params(26);
  p[0] = 0.3;
  const double first = vqe.cost->evaluate(p);
  EXPECT_EQ(vqe.cost->evaluate(p), first);
  // Both write 0.3000000000 in the key.
  p[0] = 0.300000000001;
  EXPECT_EQ(vqe.cost->evaluate(p), first);
  EXPECT_EQ(vqe.applications->load(), 1);
  EXPECT_EQ(vqe.cost->cache().size(), 1u);
}

TEST(VqeCost, PositiveAndNegativeZeroAreTwoEntries) {
  CountedVqe vqe(std::make_unique<HardwareEfficientAnsatz>(1));
  std::vector<double> p(26, 0.0);
  vqe.cost->evaluate(p);
  // Keys record sign bits in separate words, so -0.0 and 0.0 give different keys even though their
  // digits are the same.
  p[3] = -0.0;
  vqe.cost->evaluate(p);
  EXPECT_EQ(vqe.applications->load(), 2);
  EXPECT_EQ(vqe.cost->cache().size(), 2u);
}

TEST(VqeCost, WrongCountFailsInTheAnsatzAndCachesNothing) {
  CountedVqe vqe(std::make_unique<HardwareEfficientAnsatz>(2));
  // The count check happens inside the ansatz's apply, before any insert, so the cache stays
  // empty.
  EXPECT_EQ(failure_text([&] { vqe.cost->evaluate(std::vector<double>(5, 0.1)); }),
            "Invalid parameters: \"Expected 52 parameters, got 5\"");
  EXPECT_EQ(vqe.cost->cache().size(), 0u);
}

struct QaoaSetup {
  std::shared_ptr<const Operator> c, b;
  QaoaSetup() {
    Operator cost, mixer;
    for (std::size_t col = 0; col < kDim; ++col) {
      for (std::size_t r = 0; r < kDim; ++r) {
        cost[entry(r, col)] = {r == col ? -6.0 : 0.5, 0.0};
        // The mixer has a zero diagonal and off-diagonal entries 1 / (1 + r + col), which depend
        // only on r + col, so it is real and symmetric.
        mixer[entry(r, col)] = {r == col ? 0.0 : 1.0 / (1.0 + static_cast<double>(r + col)), 0.0};
      }
    }
    c = std::make_shared<const Operator>(cost);
    b = std::make_shared<const Operator>(mixer);
  }
};

TEST(QaoaCost, LayersAlternateCostAndMixerGammasFirst) {
  QaoaSetup s;
  const QuantumState u = QuantumState::uniform_superposition();
  QAOACostFunction cost(s.c, s.b, 2, u);
  EXPECT_EQ(cost.num_parameters(), 4u);
  // All depth gammas come first, then all betas; layer l evolves under the cost with gamma l and
  // then under the mixer with beta l, as the four lines below trace.
  const std::vector<double> p = {0.3, -0.7, 0.45, 1.1};  // gamma 0, gamma 1, beta 0, beta 1
  QuantumState psi = u;
  psi = psi.apply_operator(first_order_evolution(*s.c, 0.3));
  psi = psi.apply_operator(first_order_evolution(*s.b, 0.45));
  psi = psi.apply_operator(first_order_evolution(*s.c, -0.7));
  psi = psi.apply_operator(first_order_evolution(*s.b, 1.1));
  const double energy = psi.expectation_value(*s.c).re;
  EXPECT_EQ(cost.evaluate(p), energy);
  EXPECT_EQ(cost.evaluate(p), energy);
  // The second evaluate is served from the cache, and the stored value can be found by the
  // vector's key.
  EXPECT_EQ(cost.cache().size(), 1u);
  EXPECT_EQ(cost.cache().lookup(parameter_key(p)), energy);
}

TEST(QaoaCost, DepthZeroEvaluatesTheInitialStateUnderTheEmptyKey) {
  QaoaSetup s;
  const QuantumState u = QuantumState::uniform_superposition();
  QAOACostFunction cost(s.c, s.b, 0, u);
  // Depth 0 takes no parameters; the energy is the initial state's expectation of the cost
  // operator, stored under the key of the empty vector.
  const double energy = cost.evaluate({});
  EXPECT_EQ(energy, u.expectation_value(*s.c).re);
  EXPECT_EQ(cost.cache().lookup(parameter_key({})), energy);
}

TEST(QaoaCost, WrongCountFailsBeforeTouchingTheCache) {
  QaoaSetup s;
  QAOACostFunction cost(s.c, s.b, 2, QuantumState::uniform_superposition());
  // Unlike VQE, QAOA checks 2*depth itself, before looking at the cache.
  EXPECT_EQ(failure_text([&] { cost.evaluate(std::vector<double>(5, 0.0)); }),
            "assertion failed: QAOA requires 2*depth parameters: left = 5, right = 4");
  EXPECT_EQ(cost.cache().size(), 0u);
}

// ---- gradients (also run with a single worker, see CMakeLists.txt) ----

TEST(CostGradient, ComponentsComeBackInIndexOrder) {
  // This only holds in the run where the variable forces a single worker; otherwise the pool size
  // is not checked.
  if (const char* env = std::getenv("KORVELAN_NUM_THREADS"); env && std::string(env) == "1") {
    EXPECT_EQ(pool_size(), 1u);
  }
  FormulaCost cost(weighted_sum);
  const std::vector<double> zeros(64, 0.0);
  // On a linear function the shift rule is not exact: (w·π/2 − (−w·π/2)) / 2 = w·π/2, so component
  // 0 gives π/2 while the forward difference gives about 1.
  const auto shift = cost.gradient(zeros, GradientMethod::ParameterShift);
  const auto forward = cost.gradient(zeros, GradientMethod::FiniteDifference);
  ASSERT_EQ(shift.size(), 64u);
  ASSERT_EQ(forward.size(), 64u);
  for (std::size_t i = 0; i < 64; ++i) {
    const double w = static_cast<double>(i + 1);
    EXPECT_NEAR(shift[i], w * (std::numbers::pi / 2), 1e-12) << i;
    EXPECT_NEAR(forward[i], w, 1e-6 * w) << i;
  }
}

TEST(CostGradient, ParameterShiftIsTheHalvedDifferenceWithThePlusSideFirst) {
  FormulaCost cost(
      [](std::span<const double> p) { return std::sin(p[0]) * std::cos(p[1]) + p[2] * p[2]; });
  const std::vector<double> p = {0.4, -1.2, 0.9};
  const auto g = cost.gradient(p, GradientMethod::ParameterShift);
  const auto log = cost.log();
  // Two evaluations per component: one at the plus shift and one at the minus shift.
  ASSERT_EQ(log.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    std::vector<double> plus = p, minus = p;
    plus[i] += 1.5707963267948966;
    minus[i] -= 1.5707963267948966;
    std::size_t at_plus = log.size(), at_minus = log.size();
    for (std::size_t k = 0; k < log.size(); ++k) {
      if (log[k] == plus) at_plus = k;
      if (log[k] == minus) at_minus = k;
    }
    // Within each component the plus side is evaluated first; the order across components is not
    // checked.
    ASSERT_LT(at_plus, at_minus) << i;
    FormulaCost reference(
        [&](std::span<const double> q) { return std::sin(q[0]) * std::cos(q[1]) + q[2] * q[2]; });
    // A separate FormulaCost computes the reference so it adds nothing to the log being checked;
    // the gradient must equal (plus − minus) * 0.5 exactly.
    EXPECT_EQ(g[i], (reference.evaluate(plus) - reference.evaluate(minus)) * 0.5) << i;
  }
}

TEST(CostGradient, ForwardDifferenceReusesTheCachedBaseVector) {
  CountedVqe vqe(std::make_unique<HardwareEfficientAnsatz>(1));
  const auto p = sample_params(26);
  const double base = vqe.cost->evaluate(p);
  const auto g = vqe.cost->gradient(p, GradientMethod::FiniteDifference);
  // The base was cached by the evaluate above, so the gradient runs the circuit only for the 26
  // forward vectors.
  EXPECT_EQ(vqe.applications->load(), 1 + 26);
  ASSERT_EQ(g.size(), 26u);
  for (std::size_t i = 0; i < 26; ++i) {
    std::vector<double> forward = p;
    forward[i] = 1e-7 + p[i];
    EXPECT_EQ(g[i], (vqe.cost->evaluate(forward) - base) / 1e-7) << i;
  }
  // params[12] drives an identity gate.
  EXPECT_EQ(g[12], 0.0);
  // The re-evaluations in the loop were all cache hits.
  EXPECT_EQ(vqe.applications->load(), 1 + 26);
}

TEST(CostGradient, ForwardDifferenceDividesByTheStep) {
  // 1.1 / 1e-7 and 1.1 * 1e7 differ in the last place.
  FormulaCost cost([](std::span<const double> p) { return p[0] != 0.0 ? 1.1 : 0.0; });
  const std::vector<double> zero = {0.0};
  // Exact equality: the difference is divided by 1e-7, not multiplied by 1e7.
  EXPECT_EQ(cost.gradient(zero, GradientMethod::FiniteDifference), std::vector<double>{1.1 / 1e-7});
  const auto log = cost.log();
  ASSERT_EQ(log.size(), 2u);
  // Without a cache, each component evaluates its forward vector first and the base second.
  EXPECT_EQ(log[0], std::vector<double>{1e-7});
  EXPECT_EQ(log[1], zero);
}

TEST(CostGradient, ParameterShiftOnVqeFillsTheCacheWithBothSides) {
  CountedVqe vqe(std::make_unique<EfficientSU2Ansatz>(1));
  const auto p = sample_params(39);
  const auto g = vqe.cost->gradient(p, GradientMethod::ParameterShift);
  // 39 parameters give 78 distinct shifted vectors, so every shifted evaluation runs the circuit
  // once and stores one entry.
  EXPECT_EQ(vqe.applications->load(), 78);
  EXPECT_EQ(vqe.cost->cache().size(), 78u);
  for (std::size_t i = 0; i < 39; ++i) {
    std::vector<double> plus = p, minus = p;
    plus[i] += 1.5707963267948966;
    // Adding −π/2 gives the same double as subtracting π/2.
    minus[i] += -1.5707963267948966;
    EXPECT_EQ(g[i], (vqe.cost->evaluate(plus) - vqe.cost->evaluate(minus)) * 0.5) << i;
  }
  EXPECT_EQ(vqe.applications->load(), 78);
}

TEST(CostGradient, OtherMethodsGiveZerosWithoutEvaluating) {
  CountedVqe vqe(std::make_unique<HardwareEfficientAnsatz>(1));
  const auto p = sample_params(26);
  // Method values with no gradient rule give zeros whose length matches the vector, and they
  // evaluate nothing.
  for (std::uint8_t m : {std::uint8_t{2}, std::uint8_t{3}, std::uint8_t{255}}) {
    EXPECT_EQ(vqe.cost->gradient(p, static_cast<GradientMethod>(m)), std::vector<double>(26, 0.0));
  }
  EXPECT_EQ(vqe.applications->load(), 0);
  EXPECT_EQ(vqe.cost->cache().size(), 0u);
}

TEST(CostGradient, EmptyVectorGivesEmptyGradientForEveryMethod) {
  FormulaCost cost([](std::span<const double>) { return 1.0; });
  // With no components there is nothing to evaluate, not even the base, for any of these methods.
  for (std::uint8_t m : {0, 1, 2})
    EXPECT_TRUE(cost.gradient({}, static_cast<GradientMethod>(m)).empty());
  EXPECT_TRUE(cost.log().empty());
}

TEST(CostGradient, FailingComponentReachesTheCallerAndThePoolStaysUsable) {
  FormulaCost failing([](std::span<const double> p) {
    // p[5] is nonzero only in component 5's shifted vectors; the zero base vector evaluates fine.
    if (p[5] != 0.0) fail("component 5 failed");
    return weighted_sum(p);
  });
  const std::vector<double> zeros(16, 0.0);
  for (auto method : {GradientMethod::ParameterShift, GradientMethod::FiniteDifference})
    EXPECT_EQ(failure_text([&] { failing.gradient(zeros, method); }), "component 5 failed");
  FormulaCost fine(weighted_sum);
  // A new gradient right after the failures shows the pool still runs work; g[5] is about 6 by
  // weighted_sum.
  const auto g = fine.gradient(zeros, GradientMethod::FiniteDifference);
  ASSERT_EQ(g.size(), 16u);
  EXPECT_NEAR(g[5], 6.0, 1e-6);
}

// The pool's workers compute every component; the calling thread only waits.
TEST(CostGradient, TheCallerRunsNoComponent) {
  std::mutex mutex;
  std::vector<std::thread::id> threads;
  FormulaCost cost([&](std::span<const double> p) {
    const std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    return weighted_sum(p);
  });
  const std::vector<double> p(52, 0.1);
  for (auto method : {GradientMethod::ParameterShift, GradientMethod::FiniteDifference})
    EXPECT_EQ(cost.gradient(p, method).size(), 52u);
  // Forward differences on a cost without a cache evaluate the base once per component, so each
  // method makes 104 calls, the base included, all on workers.
  ASSERT_EQ(threads.size(), 2 * 52 + 2 * 52u);
  for (const std::thread::id& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

// So a failing component's notice names the worker thread it ran on, never the caller's.
TEST(CostGradient, FailureNoticesNameWorkerThreads) {
  // All 48 evaluations fail, but the caller gets one failure with that text.
  FormulaCost failing([](std::span<const double>) -> double { fail("every component fails"); });
  const std::vector<double> p(24, 0.0);
  std::string text;
  // Notices go to stderr, so fd 2 is captured for the whole gradient.
  const std::string notices = test_support::capture_fd(2, [&] {
    text = failure_text([&] { failing.gradient(p, GradientMethod::ParameterShift); });
  });
  EXPECT_EQ(text, "every component fails");
  EXPECT_NE(notices.find("thread 'kvd-worker-"), std::string::npos) << notices;
  EXPECT_NE(notices.find("failed at engine/src/vqa/cost_function_test.cpp"), std::string::npos);
  EXPECT_EQ(notices.find("thread 'main'"), std::string::npos) << notices;
}

// Memory running out on a worker during a gradient, at any of the allocations the workers make
// there (the cache's tables growing, its writers' blocks), is the caller's std::bad_alloc: no
// notice, no poisoned cache, and the same cost function's next gradients equal a fresh one's bit
// for bit.
TEST(CostGradient, MemoryRunningOutOnAWorkerIsTheCallersBadAllocAndTheCacheGoesOn) {
  // Korvelan depth 4 takes 104 parameters, matching sample_params(104).
  const auto make = [] {
    return std::make_unique<VQECostFunction>(complete_graph_hamiltonian(),
                                             make_ansatz(AnsatzType::Korvelan, 4),
                                             QuantumState::uniform_superposition());
  };
  const std::vector<double> p = sample_params(104);
  std::vector<double> q = p;
  q[7] = q[7] + 0.25;
  const auto expected_p = make()->gradient(p, GradientMethod::ParameterShift);
  const auto expected_q = make()->gradient(q, GradientMethod::ParameterShift);
  // How many allocations the workers make in the first gradient of a cost function.
  test_support::fail_allocation_elsewhere(std::numeric_limits<std::size_t>::max());
  make()->gradient(p, GradientMethod::ParameterShift);
  const std::size_t allocations = test_support::stop_failing_allocations();
  ASSERT_GT(allocations, 10u);
  int failed = 0;
  // Samples about 40 indices; for example, 400 allocations give a step of 11 and k = 0, 11, …,
  // 396, which is 37 runs.
  for (std::size_t k = 0; k < allocations; k += 1 + allocations / 40) {
    const auto cost = make();
    bool threw = false;
    std::size_t made = 0;
    const std::string notices = test_support::capture_fd(2, [&] {
      test_support::fail_allocation_elsewhere(k);
      try {
        cost->gradient(p, GradientMethod::ParameterShift);
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      made = test_support::stop_failing_allocations();
    });
    EXPECT_EQ(notices, "") << "allocation " << k;
    if (!threw) {
      // The way work splits among workers varies, so a run may finish before reaching allocation
      // k.
      ASSERT_LE(made, k);  // this time the workers made fewer
      continue;
    }
    ++failed;
    // try_insert returns false from Shard::insert before any slot changes, and bad_alloc is thrown
    // outside its catch, so nothing is poisoned and later gradients match fresh ones.
    EXPECT_EQ(cost->gradient(p, GradientMethod::ParameterShift), expected_p) << k;
    EXPECT_EQ(cost->gradient(q, GradientMethod::ParameterShift), expected_q) << k;
  }
  // Requires enough real failures among the samples that the checks above are not vacuous.
  EXPECT_GE(failed, 20);
}

// ---- Hessian ----

TEST(CostHessian, CentralDifferencesOfAQuadraticAreSymmetric) {
  const double a[3][3] = {{2.0, -1.0, 0.5}, {-1.0, 3.0, 1.5}, {0.5, 1.5, -4.0}};
  // The energy is 0.7·Σp + ½·pᵀAp with a symmetric A, so the exact Hessian is A.
  FormulaCost cost([&](std::span<const double> p) {
    double e = 0.0;
    for (int i = 0; i < 3; ++i) {
      e += 0.7 * p[i];
      for (int j = 0; j < 3; ++j) e += 0.5 * a[i][j] * p[i] * p[j];
    }
    return e;
  });
  const std::vector<double> p = {0.3, -0.2, 0.1};
  const auto h = cost.hessian(p);
  ASSERT_EQ(h.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(h[i].size(), 3u);
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(h[i][j], a[i][j], 1e-4) << i << "," << j;
      // Exact symmetry: each off-diagonal value is computed once and mirrored.
      EXPECT_EQ(h[i][j], h[j][i]);
    }
  }
  // Four evaluations for each pair i <= j, none for the mirrored half.
  EXPECT_EQ(cost.log().size(), 4u * 6u);
}

TEST(CostHessian, ShiftsComponentIThenJAndDividesByTheRoundedFourHSquared) {
  // 4·h² rounds to this double, not to 4e-10, and it is the divisor used below.
  EXPECT_EQ(4.0 * 1e-5 * 1e-5, 4.0000000000000007e-10);
  FormulaCost cost([](std::span<const double> p) { return p[0] * p[0] * p[0] + p[0] * p[1]; });
  const std::vector<double> p = {0.3, 0.7};
  const auto h = cost.hessian(p);
  const auto log = cost.log();
  ASSERT_EQ(log.size(), 12u);
  const double step = 1e-5;
  // A diagonal entry shifts the same component twice in sequence, written as (x + h) + h so the
  // test keeps the exact rounding.
  const std::vector<std::vector<double>> diagonal = {{(0.3 + step) + step, 0.7},
                                                     {(0.3 + step) - step, 0.7},
                                                     {(0.3 - step) + step, 0.7},
                                                     {(0.3 - step) - step, 0.7}};
  const std::vector<std::vector<double>> mixed = {{0.3 + step, 0.7 + step},
                                                  {0.3 + step, 0.7 - step},
                                                  {0.3 - step, 0.7 + step},
                                                  {0.3 - step, 0.7 - step}};
  // Pair (0,0) is logged first, then (0,1), then (1,1), each as pp, pm, mp, mm.
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(log[k], diagonal[k]) << k;
    EXPECT_EQ(log[4 + k], mixed[k]) << k;
  }
  auto f = [](const std::vector<double>& q) { return q[0] * q[0] * q[0] + q[0] * q[1]; };
  EXPECT_EQ(h[0][1],
            (((f(mixed[0]) - f(mixed[1])) - f(mixed[2])) + f(mixed[3])) / 4.0000000000000007e-10);
  EXPECT_EQ(h[1][0], h[0][1]);
  // For f = x³ + xy, the exact values are 6x = 1.8, 1 and 0.
  EXPECT_NEAR(h[0][0], 6 * 0.3, 1e-4);
  EXPECT_NEAR(h[0][1], 1.0, 1e-4);
  EXPECT_NEAR(h[1][1], 0.0, 1e-4);
  // An empty vector gives an empty Hessian.
  EXPECT_TRUE(cost.hessian({}).empty());
}

TEST(CostHessian, CombinesTheFourEnergiesLeftToRight) {
  // Energies handed out in call order: pp, pm, mp, mm.
  const double e[4] = {0.1, 0.3, 0.7, 0.9};
  int calls = 0;
  // Energies are handed out by call number, so the check below only holds if the four shifts are
  // evaluated in the order pp, pm, mp, mm.
  FormulaCost cost([&](std::span<const double>) { return e[calls++]; });
  const auto h = cost.hessian(std::vector<double>{0.5});
  ASSERT_EQ(calls, 4);
  EXPECT_EQ(h, (std::vector<std::vector<double>>{
                   {(((e[0] - e[1]) - e[2]) + e[3]) / 4.0000000000000007e-10}}));
  // Grouped differently, the same four energies give a different double, so the left-to-right
  // order matters.
  EXPECT_NE(h[0][0], ((e[0] - e[1]) - (e[2] - e[3])) / 4.0000000000000007e-10);
}

}  // namespace
}  // namespace kvd
