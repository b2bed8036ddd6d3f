/*
 * Tests the QAOA solver: the exchange mixer, QAOABuilder's defaults and refusal, and run's banner,
 * report, result fields and random starting angles. Also covers the reference and ratio for given
 * classical optima and the size check on depth. Runs capture fd 1 and compare printed lines
 * exactly, so each test depends on the banner and report layout.
 */
#include "vqa/qaoa.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/korvelan.hpp"
#include "optimizer/maxcut.hpp"
#include "platform/failure.hpp"
#include "platform/number_format.hpp"
#include "test_support/capture_fd.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/qaoa_layers.hpp"

namespace kvd {
namespace {

using test_support::capture_fd;
using test_support::kRule;
using test_support::split_lines;

std::shared_ptr<const Operator> standard_cost() {
  return std::make_shared<const Operator>(maxcut_cost_matrix(KorvelanGraph::make()));
}

// Optimizer settings match the engine defaults used in the benchmark; only depth, method and
// iteration limit vary.
QAOAConfig config_for(std::uint64_t depth, OptimizerType type, std::uint64_t max_iterations) {
  return QAOAConfig{
      .depth = depth,
      .optimizer_config = {.max_iterations = max_iterations,
                           .tolerance = 1e-6,
                           .energy_tolerance = 0.001,
                           .learning_rate = 0.05,
                           .gradient_method = GradientMethod::FiniteDifference,
                           .verbose = false},
      .optimizer_type = type,
  };
}

// A small cost matrix with a non-trivial landscape: real diagonal 0..12 plus a coupling.
std::shared_ptr<const Operator> graded_cost() {
  // The diagonal k - 6 runs from -6 to 6, and the symmetric coupling 0.25 between states 0 and 1
  // keeps the matrix from being diagonal.
  Operator c{};
  for (std::size_t k = 0; k < kDim; ++k) c[entry(k, k)] = {static_cast<double>(k) - 6.0, 0.0};
  c[entry(0, 1)] = {0.25, 0.0};
  c[entry(1, 0)] = {0.25, 0.0};
  return std::make_shared<const Operator>(c);
}

TEST(ExchangeMixer, OnesOnTheAntiDiagonalAndFixesTheUniformState) {
  const Operator j = exchange_mixer();
  for (std::size_t r = 0; r < kDim; ++r)
    for (std::size_t c = 0; c < kDim; ++c)
      EXPECT_EQ(j[entry(r, c)], (Complex{r + c == 12 ? 1.0 : 0.0, 0.0})) << r << "," << c;
  const QuantumState u = QuantumState::uniform_superposition();
  // The uniform state is unchanged by J, and basis state 3 maps to 12 - 3 = 9.
  EXPECT_EQ(u.apply_operator(j), u);
  const QuantumState b3 = value_or_fail(QuantumState::basis_state(3));
  EXPECT_EQ(b3.apply_operator(j), value_or_fail(QuantumState::basis_state(9)));
}

TEST(QAOABuilder, WithoutCostMatrixFails) {
  QAOABuilder builder;
  builder.config = config_for(1, OptimizerType::NelderMead, 1);
  try {
    // build consumes the builder; fd 2 is captured so anything fail writes there stays out of the
    // test log.
    capture_fd(2, [&] { (void)std::move(builder).build(); });
    FAIL() << "build() returned";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "Cost Hamiltonian must be set");
  }
}

TEST(QAOABuilder, DefaultMixerGivenMixerAndClassicalOptimum) {
  const auto cost = standard_cost();
  {
    QAOABuilder b{.classical_optimum = std::nullopt,
                  .config = config_for(2, OptimizerType::Adam, 7),
                  .cost_hamiltonian = cost,
                  .mixer = nullptr};
    const QAOA q = std::move(b).build();
    // The given cost pointer is stored as is, not copied.
    EXPECT_EQ(q.cost_hamiltonian, cost);
    ASSERT_TRUE(q.mixer);
    EXPECT_EQ(*q.mixer, exchange_mixer());
    EXPECT_FALSE(q.classical_optimum.has_value());
    EXPECT_EQ(q.config.depth, 2u);
    EXPECT_EQ(q.config.optimizer_config.max_iterations, 7u);
    EXPECT_EQ(q.config.optimizer_type, OptimizerType::Adam);
  }
  {
    const auto mixer = std::make_shared<const Operator>(identity_operator());
    QAOABuilder b{.classical_optimum = -4.5,
                  .config = config_for(1, OptimizerType::NelderMead, 1),
                  .cost_hamiltonian = cost,
                  .mixer = mixer};
    const QAOA q = std::move(b).build();
    EXPECT_EQ(q.mixer, mixer);
    EXPECT_EQ(q.classical_optimum, std::optional<double>(-4.5));
  }
  // Each solver made without a mixer gets its own exchange matrix.
  const QAOA a = QAOA::make(cost, nullptr, config_for(1, OptimizerType::NelderMead, 1));
  const QAOA b = QAOA::make(cost, nullptr, config_for(1, OptimizerType::NelderMead, 1));
  EXPECT_NE(a.mixer, b.mixer);
  // The caller plus the two solvers a and b; the solvers from the inner blocks are gone.
  EXPECT_EQ(cost.use_count(), 3);
}

TEST(QAOARun, DepthOneBannerReportAndResult) {
  const QAOA q = QAOA::make(graded_cost(), nullptr, config_for(1, OptimizerType::NelderMead, 15));
  Rng rng(11);
  QAOAResult r;
  const std::string out = capture_fd(1, [&] { r = q.run(rng); });
  const auto lines = split_lines(out);
  // Seven banner lines and nine report lines; with a classical optimum the banner gains a seventh
  // line, for 17 in all.
  ASSERT_EQ(lines.size(), 16u) << out;
  EXPECT_EQ(lines[0], kRule);
  EXPECT_EQ(lines[1], "  Quantum Approximate Optimization Algorithm (QAOA)");
  EXPECT_EQ(lines[2], kRule);
  EXPECT_EQ(lines[3], "QAOA Depth (p):         1");
  EXPECT_EQ(lines[4], "Number of Parameters:   2");
  EXPECT_EQ(lines[5], "Optimizer:              NelderMead");
  EXPECT_EQ(lines[6], kRule);
  EXPECT_EQ(lines[7], kRule);
  EXPECT_EQ(lines[8], "  QAOA Results");
  EXPECT_EQ(lines[9], kRule);
  EXPECT_EQ(lines[10], "Optimal Cost:           " + format_fixed(r.optimal_cost, 10));
  EXPECT_EQ(lines[11], "Approximation Ratio:    " + format_fixed(r.approximation_ratio, 6));
  EXPECT_EQ(lines[12], "Iterations:             " + std::to_string(r.optimization.iterations));
  EXPECT_EQ(lines[13], std::string("Converged:              ") +
                           (r.optimization.converged ? "true" : "false"));
  EXPECT_EQ(lines[14],
            "Quantum Evaluations:    " + std::to_string(r.optimization.function_evaluations));

  ASSERT_EQ(r.optimal_parameters.size(), 2u);
  EXPECT_EQ(r.optimal_parameters, r.optimization.params);
  EXPECT_EQ(r.optimal_cost, r.optimization.cost);
  EXPECT_LE(r.optimization.iterations, 15u);

  // The final state is the uniform state after the two layers with the best angles, and its
  // energy is the optimizer's best cost.
  const QuantumState u = QuantumState::uniform_superposition();
  const QuantumState expected =
      u.apply_operator(first_order_evolution(*q.cost_hamiltonian, r.optimal_parameters[0]))
          .apply_operator(first_order_evolution(*q.mixer, r.optimal_parameters[1]));
  EXPECT_EQ(r.optimal_state, expected);
  // Compared exactly: the optimizer's best cost is the real energy of the unnormalised state
  // rebuilt from the best angles.
  EXPECT_EQ(r.optimal_state.expectation_value(*q.cost_hamiltonian).re, r.optimal_cost);

  const double reference = 1.5 * u.expectation_value(*q.cost_hamiltonian).re;
  EXPECT_EQ(r.reference_value, reference);
  EXPECT_EQ(r.approximation_ratio, r.optimal_cost / reference);
}

// With no iteration Adam returns its starting point, which shows the starting angles.
TEST(QAOARun, StartingAnglesComeFromTheGeneratorInOrder) {
  // With 0 iterations Adam returns its start with cost infinity, so the drawn angles can be read
  // off the result.
  const QAOA q = QAOA::make(graded_cost(), nullptr, config_for(3, OptimizerType::Adam, 0));
  Rng rng(2024);
  Rng replay = rng;
  QAOAResult r;
  capture_fd(1, [&] { r = q.run(rng); });
  std::vector<double> expected;
  for (int k = 0; k < 3; ++k) expected.push_back(uniform(replay, 0.0, 3.141592653589793));
  for (int k = 0; k < 3; ++k) expected.push_back(uniform(replay, 0.0, 1.5707963267948966));
  EXPECT_EQ(r.optimal_parameters, expected);
  // The generators compare equal only if the run made the same 2p = 6 draws as the replay.
  EXPECT_EQ(rng, replay) << "the run draws exactly 2p values";
  EXPECT_EQ(r.optimal_cost, INFINITY);
  EXPECT_EQ(r.optimization.iterations, 0u);
  EXPECT_EQ(r.optimization.function_evaluations, 0u);
}

TEST(QAOARun, TwoRunsContinueTheThreadSequence) {
  const QAOA q = QAOA::make(graded_cost(), nullptr, config_for(2, OptimizerType::Adam, 0));
  // A copy of the thread generator's state before either run.
  Rng replay = thread_rng();
  QAOAResult first, second;
  capture_fd(1, [&] {
    first = q.run();
    second = q.run();
  });
  // The second run continues the thread sequence instead of restarting it, so its angles differ.
  EXPECT_NE(first.optimal_parameters, second.optimal_parameters);
  std::vector<double> a, b;
  for (auto* v : {&a, &b}) {
    for (int k = 0; k < 2; ++k) v->push_back(uniform(replay, 0.0, 3.141592653589793));
    for (int k = 0; k < 2; ++k) v->push_back(uniform(replay, 0.0, 1.5707963267948966));
  }
  EXPECT_EQ(first.optimal_parameters, a);
  EXPECT_EQ(second.optimal_parameters, b);
  EXPECT_EQ(thread_rng(), replay);
}

TEST(QAOARun, ClassicalOptimumIsTheReference) {
  struct Case {
    double optimum;
    std::string banner;
  };
  // +0 and -0 both take the zero branch and give ratio 1; NaN flows through to the ratio; -2.5
  // divides as usual.
  for (const Case& c : {Case{0.0, "0.000000"}, Case{-0.0, "-0.000000"}, Case{NAN, "NaN"},
                        Case{-2.5, "-2.500000"}}) {
    QAOA q = QAOA::make(graded_cost(), nullptr, config_for(1, OptimizerType::NelderMead, 5));
    q.classical_optimum = c.optimum;
    Rng rng(5);
    QAOAResult r;
    const auto lines = split_lines(capture_fd(1, [&] { r = q.run(rng); }));
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[6], "Classical Optimum:      " + c.banner);
    EXPECT_EQ(lines[7], kRule);
    // The reference is the optimum itself, sign bit included.
    EXPECT_EQ(std::signbit(r.reference_value), std::signbit(c.optimum));
    if (std::isnan(c.optimum)) {
      EXPECT_TRUE(std::isnan(r.reference_value));
      EXPECT_TRUE(std::isnan(r.approximation_ratio));
      EXPECT_EQ(lines[12], "Approximation Ratio:    NaN");
    } else if (c.optimum == 0.0) {
      EXPECT_EQ(r.reference_value, 0.0);
      EXPECT_EQ(r.approximation_ratio, 1.0);
      EXPECT_EQ(lines[12], "Approximation Ratio:    1.000000");
    } else {
      EXPECT_EQ(r.reference_value, c.optimum);
      EXPECT_EQ(r.approximation_ratio, r.optimal_cost / c.optimum);
    }
  }
}

TEST(QAOARun, MaxCutReferenceIsARoundingResidue) {
  const QAOA q = QAOA::make(standard_cost(), nullptr, config_for(3, OptimizerType::NelderMead, 100));
  const QuantumState u = QuantumState::uniform_superposition();
  // The MaxCut matrix's uniform energy is a tiny residue rather than zero, pinned bit for bit. The
  // fallback reference is 1.5 times it.
  EXPECT_EQ(u.expectation_value(*q.cost_hamiltonian).re, 1.077721626823348e-15);
  Rng rng(3);
  QAOAResult r;
  const auto lines = split_lines(capture_fd(1, [&] { r = q.run(rng); }));
  EXPECT_EQ(r.reference_value, 1.616582440235022e-15);
  EXPECT_EQ(r.approximation_ratio, r.optimal_cost / 1.616582440235022e-15);
  // Every energy is a residue near zero, so the printed cost is zero at 10 digits.
  EXPECT_LT(std::abs(r.optimal_cost), 1e-12);
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[10], std::string("Optimal Cost:           ") +
                           (std::signbit(r.optimal_cost) ? "-" : "") + "0.0000000000");
  // The initial simplex is flat to within the tolerance: Nelder-Mead stops at its first test.
  EXPECT_EQ(r.optimization.iterations, 1u);
  EXPECT_TRUE(r.optimization.converged);
}

TEST(QAOARun, DepthWhoseParameterCountCannotBeStoredIsRefusedBeforeTheBanner) {
  // A depth of UINT64_MAX / 2 + 1 = 2^63 fails the size check, so run fails and prints that depth
  // in its text.
  const QAOA q = QAOA::make(graded_cost(), nullptr,
                            config_for(UINT64_MAX / 2 + 1, OptimizerType::NelderMead, 1));
  std::string text;
  const std::string out = capture_fd(1, [&] {
    try {
      capture_fd(2, [&] { (void)q.run(); });
    } catch (const InternalFailure& f) {
      text = f.text();
    }
  });
  EXPECT_EQ(text, "QAOA depth 9223372036854775808 needs more parameters than can be stored");
  // Nothing reaches fd 1, because the check comes before print_qaoa_banner.
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace kvd
