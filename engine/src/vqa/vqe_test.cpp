/*
 * Tests VQEBuilder defaults and setters, random_initial_parameters and VQE::run, comparing run's
 * printed banner, trial lines and report with lines rebuilt from the same inputs. Each run's file
 * descriptors 1 and 2 are captured; the banner is matched at the start of stdout and the report at
 * its end, and the optimizer's lines in between are checked only where a test says so. Results are
 * checked by replaying the trials outside run: the thread RNG is reseeded to the same value,
 * starts are drawn in the same order and each is optimized with a fresh cost function, so costs,
 * parameters and counts must match exactly. InternalFailure text is compared, along with how much
 * of the banner was printed before it.
 */
#include "vqa/vqe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "graph/korvelan.hpp"
#include "platform/failure.hpp"
#include "platform/number_format.hpp"
#include "test_support/capture_fd.hpp"
#include "vqa/ansatz.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/optimizer.hpp"

namespace kvd {
namespace {

using test_support::capture_fd;
using test_support::kRule;
using test_support::split_lines;

// Built once and shared by every test: the Korvelan graph Hamiltonian with default parameters,
// whose first eigenvalue the tests expect near -13.
std::shared_ptr<const Hamiltonian> standard_hamiltonian() {
  static const auto h = std::make_shared<const Hamiltonian>(
      Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()));
  return h;
}

// A Hamiltonian given directly by a real diagonal; its eigenpairs are the basis states.
std::shared_ptr<const Hamiltonian> diagonal_hamiltonian(const std::array<double, kDim>& diag) {
  // Eigenvalues stay in basis order, so eigenvalues[0] is diag[0] even when it is not the
  // smallest; with the graded diagonal below, the classical ground energy run reports is 0.
  Hamiltonian h;
  for (std::size_t k = 0; k < kDim; ++k) {
    h.matrix[entry(k, k)] = diag[k];
    h.eigenvalues[k] = diag[k];
    h.eigenvectors.push_back(value_or_fail(QuantumState::basis_state(k)));
  }
  return std::make_shared<const Hamiltonian>(std::move(h));
}

// Matches the builder defaults checked in DefaultsSettersAndBuild except for the iteration cap and
// verbosity, which keeps test runs short.
OptimizerConfig small_config(std::uint64_t max_iterations, bool verbose) {
  return {.max_iterations = max_iterations,
          .tolerance = 1e-6,
          .energy_tolerance = 0.001,
          .learning_rate = 0.01,
          .gradient_method = GradientMethod::ParameterShift,
          .verbose = verbose};
}

// One run's outcome: the stdout lines, the result if run returned, and the InternalFailure text if
// it threw.
struct Captured {
  std::vector<std::string> lines;
  std::optional<VQEResult> result;
  std::string failure;
};

Captured run_captured(const VQE& vqe) {
  Captured c;
  // The exception is caught inside the stdout capture, so the lines printed before a failure are
  // still collected; stderr is captured separately and never checked.
  const std::string out = capture_fd(1, [&] {
    try {
      capture_fd(2, [&] { c.result = vqe.run(); });
    } catch (const InternalFailure& f) {
      c.failure = f.text();
    }
  });
  c.lines = split_lines(out);
  return c;
}

// The banner is 10 lines for one start and 11 when num_random_starts is 2 or more; n is the
// expected parameter count, 26 at depth 1 in these tests.
std::vector<std::string> expected_banner(const VQE& v, std::uint64_t n) {
  std::vector<std::string> lines{
      kRule,
      "  Variational Quantum Eigensolver (VQE)",
      kRule,
      "Classical Ground State Energy: " + format_fixed(v.hamiltonian->eigenvalues[0], 10),
      "Initial State: " + std::string(printed_name(v.initial_state)),
      "Ansatz Type: " + std::string(printed_name(v.ansatz_type)),
      "Ansatz Depth: " + std::to_string(v.ansatz_depth),
      "Number of Parameters: " + std::to_string(n),
      "Optimizer: " + std::string(printed_name(v.optimizer_type)),
  };
  if (v.num_random_starts >= 2)
    lines.push_back("Multi-start: " + std::to_string(v.num_random_starts) +
                    " random initializations");
  lines.push_back(kRule);
  return lines;
}

// The report is 11 lines, or 12 with the Random Starts line; the relative error is error / |E0| *
// 100 with six decimals, so E0 = 0 gives inf or NaN.
std::vector<std::string> expected_report(const VQE& v, const VQEResult& r) {
  const double e0 = v.hamiltonian->eigenvalues[0];
  std::vector<std::string> lines{
      kRule,
      "  VQE Results",
      kRule,
      "VQE Ground Energy:      " + format_fixed(r.ground_state_energy, 10),
      "Classical Ground:       " + format_fixed(e0, 10),
      "Approximation Error:    " + format_fixed(r.error, 10),
      "Relative Error:         " + format_fixed((r.error / std::abs(e0)) * 100.0, 6) + "%",
      "Iterations:             " + std::to_string(r.optimization.iterations),
      std::string("Converged:              ") + (r.optimization.converged ? "true" : "false"),
      "Quantum Evaluations:    " + std::to_string(r.optimization.function_evaluations),
  };
  if (v.num_random_starts >= 2)
    lines.push_back("Random Starts:          " + std::to_string(v.num_random_starts));
  lines.push_back(kRule);
  return lines;
}

// The banner must open the output and the report must close it; the result is asserted first so
// that a failure shows its text instead of a size mismatch.
void expect_framed(const Captured& c, const VQE& v, std::uint64_t n) {
  ASSERT_TRUE(c.result.has_value()) << c.failure;
  const auto banner = expected_banner(v, n);
  const auto report = expected_report(v, *c.result);
  ASSERT_GE(c.lines.size(), banner.size() + report.size());
  for (std::size_t i = 0; i < banner.size(); ++i) EXPECT_EQ(c.lines[i], banner[i]) << i;
  // The report is aligned to the end because the number of optimizer lines before it varies.
  const std::size_t off = c.lines.size() - report.size();
  for (std::size_t i = 0; i < report.size(); ++i) EXPECT_EQ(c.lines[off + i], report[i]) << i;
}

// The trials of a run, replayed one by one with fresh cost functions from the same draws.
struct Trial {
  std::vector<double> start;
  OptimizationResult result;
};

// Reseeds the thread RNG, then for each start builds a fresh ansatz, draws its parameters and
// optimizes them with a new cost function. The exact comparisons with run hold only if run draws
// in this order and takes nothing else from the RNG between trials.
std::vector<Trial> replay_trials(const VQE& v, std::uint64_t seed, const QuantumState& initial) {
  thread_rng().seed(seed);
  // Replay is quiet, so exact comparisons with a verbose run rely on verbosity not changing the
  // optimizer's results.
  const VQAOptimizer opt{[&] {
                           OptimizerConfig c = v.optimizer_config;
                           c.verbose = false;
                           return c;
                         }(),
                         v.optimizer_type};
  std::vector<Trial> trials;
  for (std::uint64_t k = 0; k < v.num_random_starts; ++k) {
    auto ansatz = make_ansatz(v.ansatz_type, v.ansatz_depth);
    Trial t;
    t.start = random_initial_parameters(ansatz->num_parameters(), thread_rng());
    auto cost = std::make_shared<const VQECostFunction>(v.hamiltonian, std::move(ansatz), initial);
    t.result = opt.optimize(cost, t.start);
    trials.push_back(std::move(t));
  }
  return trials;
}

TEST(VQEBuilder, DefaultsSettersAndBuild) {
  const VQEBuilder d = VQEBuilder::make();
  EXPECT_FALSE(d.hamiltonian);
  EXPECT_EQ(d.ansatz_depth, 3u);
  EXPECT_EQ(d.num_random_starts, 1u);
  EXPECT_EQ(d.optimizer_config.max_iterations, 1000u);
  EXPECT_EQ(d.optimizer_config.tolerance, 1e-6);
  EXPECT_EQ(d.optimizer_config.energy_tolerance, 0.001);
  EXPECT_EQ(d.optimizer_config.learning_rate, 0.01);
  EXPECT_EQ(d.optimizer_config.gradient_method, GradientMethod::ParameterShift);
  EXPECT_TRUE(d.optimizer_config.verbose);
  EXPECT_EQ(d.optimizer_type, OptimizerType::Adam);
  EXPECT_EQ(d.initial_state, InitialState::UniformSuperposition);
  EXPECT_EQ(d.ansatz_type, AnsatzType::HardwareEfficient);

  // The first Hamiltonian exists only to be replaced by the later with_hamiltonian call.
  auto first = diagonal_hamiltonian({});
  auto second = standard_hamiltonian();
  // Counted before building, so the +1 checked below is the VQE's own reference; the static in
  // standard_hamiltonian already holds one.
  const long second_count = second.use_count();
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(first)
                    .with_ansatz_depth(2)
                    .with_num_random_starts(4)
                    .with_optimizer_config(small_config(9, false))
                    .with_optimizer_type(OptimizerType::LBFGS)
                    .with_initial_state(InitialState::HartreeFock)
                    .with_ansatz_type(AnsatzType::Korvelan)
                    .with_hamiltonian(second)
                    .build();
  EXPECT_EQ(first.use_count(), 1) << "the replaced Hamiltonian is released";
  EXPECT_EQ(second.use_count(), second_count + 1);
  EXPECT_EQ(v.hamiltonian, second);
  EXPECT_EQ(v.ansatz_depth, 2u);
  EXPECT_EQ(v.num_random_starts, 4u);
  EXPECT_EQ(v.optimizer_config.max_iterations, 9u);
  EXPECT_FALSE(v.optimizer_config.verbose);
  EXPECT_EQ(v.optimizer_type, OptimizerType::LBFGS);
  EXPECT_EQ(v.initial_state, InitialState::HartreeFock);
  EXPECT_EQ(v.ansatz_type, AnsatzType::Korvelan);

  // A builder without a Hamiltonian must throw InternalFailure from build(); reaching FAIL means
  // it returned.
  try {
    capture_fd(2, [] { (void)VQEBuilder::make().with_ansatz_depth(1).build(); });
    FAIL() << "build() returned";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "Hamiltonian must be set");
  }
}

TEST(RandomInitialParameters, DrawsInRangeInIndexOrder) {
  Rng rng(77);
  // A copy of the generator replays the same draws, so each parameter must equal the next
  // uniform(-0.1, 0.1) value in index order, and equal end states mean exactly one draw per
  // parameter.
  Rng replay = rng;
  const auto p = random_initial_parameters(200, rng);
  ASSERT_EQ(p.size(), 200u);
  for (double x : p) {
    EXPECT_EQ(x, uniform(replay, -0.1, 0.1));
    EXPECT_GE(x, -0.1);
    EXPECT_LT(x, 0.1);
  }
  EXPECT_EQ(rng, replay);
  // A count of zero yields an empty vector.
  EXPECT_TRUE(random_initial_parameters(0, rng).empty());
}

TEST(VQERun, OneStartVerbose) {
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(standard_hamiltonian())
                    .with_ansatz_depth(1)
                    .with_optimizer_config(small_config(3, true))
                    .build();
  // Seeded before run so that replay_trials(v, 5, ...) reproduces the same single trial.
  thread_rng().seed(5);
  const Captured c = run_captured(v);
  // 26 parameters for the hardware-efficient ansatz at depth 1; a single start prints no
  // Multi-start line.
  expect_framed(c, v, 26);
  ASSERT_TRUE(c.result);
  // 10 banner lines, the optimizer's own lines, 11 report lines.
  for (std::size_t i = 10; i + 11 < c.lines.size(); ++i)
    EXPECT_TRUE(c.lines[i].starts_with("ADAM Iter") || c.lines[i].starts_with("Converged"))
        << c.lines[i];
  // More than 21 lines means at least one optimizer line came between the 10-line banner and the
  // 11-line report.
  EXPECT_GT(c.lines.size(), 21u);

  const VQEResult& r = *c.result;
  const auto replay = replay_trials(v, 5, QuantumState::uniform_superposition());
  EXPECT_EQ(r.optimization.function_evaluations, replay[0].result.function_evaluations);
  EXPECT_EQ(r.optimal_parameters, replay[0].result.params);
  // With one start, the result's parameters and energy are exactly the single trial's, and the
  // nested optimization result carries the same values.
  EXPECT_EQ(r.optimal_parameters, r.optimization.params);
  EXPECT_EQ(r.ground_state_energy, replay[0].result.cost);
  EXPECT_EQ(r.ground_state_energy, r.optimization.cost);
  EXPECT_EQ(r.classical_ground_energy, standard_hamiltonian()->eigenvalues[0]);
  EXPECT_NEAR(r.classical_ground_energy, -13.0, 1e-9);
  EXPECT_EQ(r.error, std::abs(r.ground_state_energy - r.classical_ground_energy));
  // final_state must equal the ansatz applied to the initial state with the optimal parameters,
  // recomputed here.
  EXPECT_EQ(r.final_state, make_ansatz(AnsatzType::HardwareEfficient, 1)
                               ->apply(QuantumState::uniform_superposition(), r.optimal_parameters));
}

// Finds a seed whose three trials include both a strict improvement and one that is not.
std::uint64_t seed_with_mixed_trials(const VQE& v) {
  // Seeds 1 to 39 are tried in order, and the first whose later trials include both a strictly
  // lower cost and one that is not lower is returned, so both branches of best-keeping are
  // exercised.
  for (std::uint64_t seed = 1; seed < 40; ++seed) {
    const auto trials = replay_trials(v, seed, QuantumState::uniform_superposition());
    bool improved = false, not_improved = false;
    double best = trials[0].result.cost;
    for (std::size_t k = 1; k < trials.size(); ++k) {
      // Strict comparison: an equal cost counts as no improvement.
      if (best > trials[k].result.cost) {
        improved = true;
        best = trials[k].result.cost;
      } else {
        not_improved = true;
      }
    }
    if (improved && not_improved) return seed;
  }
  // Falls back to seed 1 so that the test goes on with the failure recorded.
  ADD_FAILURE() << "no seed with mixed trials";
  return 1;
}

TEST(VQERun, ThreeStartsTrialLinesAndNewBest) {
  // Both verbosities must pick the same best trial; only the verbose run prints trial headers and
  // new-best lines.
  for (bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    const VQE v = VQEBuilder::make()
                      .with_hamiltonian(standard_hamiltonian())
                      .with_ansatz_depth(1)
                      .with_num_random_starts(3)
                      .with_optimizer_config(small_config(2, verbose))
                      .build();
    const std::uint64_t seed = seed_with_mixed_trials(v);
    const auto trials = replay_trials(v, seed, QuantumState::uniform_superposition());
    // replay_trials reseeded the RNG and consumed draws, so it is reseeded again before run.
    thread_rng().seed(seed);
    const Captured c = run_captured(v);
    expect_framed(c, v, 26);
    ASSERT_TRUE(c.result);

    // The trial and new-best lines, in order, from the replayed costs.
    std::vector<std::string> expected;
    // Trial k replaces the best only on a strictly lower cost; for example, costs -5, -7, -7 make
    // trial 2 the best and print one new-best line.
    std::size_t best = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      if (verbose) {
        // Each verbose trial header is preceded by an empty line.
        expected.push_back("");
        expected.push_back("--- Trial " + std::to_string(k + 1) + "/3 ---");
      }
      if (k > 0 && trials[best].result.cost > trials[k].result.cost) {
        if (verbose) expected.push_back("  → New best energy: " + format_fixed(trials[k].result.cost, 10));
        best = k;
      }
    }
    std::vector<std::string> seen;
    // Empty lines are collected too, so their place before each header is checked.
    for (const auto& line : c.lines)
      if (line.empty() || line.starts_with("--- Trial") || line.starts_with("  → New best"))
        seen.push_back(line);
    EXPECT_EQ(seen, expected);

    const VQEResult& r = *c.result;
    std::uint64_t total = 0;
    // Evaluations are summed over all trials, while iterations come only from the best trial.
    for (const auto& t : trials) total += t.result.function_evaluations;
    EXPECT_EQ(r.optimization.function_evaluations, total);
    EXPECT_EQ(r.optimal_parameters, trials[best].result.params);
    EXPECT_EQ(r.ground_state_energy, trials[best].result.cost);
    EXPECT_EQ(r.optimization.iterations, trials[best].result.iterations);
    EXPECT_EQ(c.lines.back(), kRule);
    // With three starts, the Random Starts line comes just before the closing rule.
    EXPECT_EQ(c.lines[c.lines.size() - 2], "Random Starts:          3");
  }
}

TEST(VQERun, KorvelanStartsEveryTrialFromTheSameVectorAndKeepsTheFirst) {
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(standard_hamiltonian())
                    .with_ansatz_depth(1)
                    .with_num_random_starts(3)
                    .with_ansatz_type(AnsatzType::Korvelan)
                    .with_optimizer_config(small_config(2, true))
                    .build();
  // The RNG state is copied without seeding; the Korvelan start must leave it unchanged.
  const Rng before = thread_rng();
  const Captured c = run_captured(v);
  expect_framed(c, v, 26);
  ASSERT_TRUE(c.result);
  EXPECT_EQ(thread_rng(), before) << "the Korvelan start draws no random numbers";
  // Every trial starts from the same vector, so no later trial is strictly better and the first is
  // kept.
  for (const auto& line : c.lines) EXPECT_FALSE(line.starts_with("  → New best")) << line;

  std::vector<double> start;
  // The fixed start is 0.01 * cos(2*pi*j/26) for j = 0..25; j = 0 gives exactly 0.01.
  for (int j = 0; j < 26; ++j) start.push_back(std::cos((j * 6.283185307179586) / 26.0) * 0.01);
  EXPECT_EQ(start[0], 0.01);
  auto cost = std::make_shared<const VQECostFunction>(
      v.hamiltonian, make_ansatz(AnsatzType::Korvelan, 1), QuantumState::uniform_superposition());
  const OptimizationResult one =
      VQAOptimizer{small_config(2, false), OptimizerType::Adam}.optimize(cost, start);
  EXPECT_EQ(c.result->optimal_parameters, one.params);
  EXPECT_EQ(c.result->ground_state_energy, one.cost);
  // Three identical trials, each with the same evaluation count, summed.
  EXPECT_EQ(c.result->optimization.function_evaluations, 3 * one.function_evaluations);
}

TEST(VQERun, ZeroStartsFailAfterTheBanner) {
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(standard_hamiltonian())
                    .with_ansatz_depth(1)
                    .with_num_random_starts(0)
                    .build();
  const Captured c = run_captured(v);
  EXPECT_FALSE(c.result);
  // With zero starts there is no trial result, so run throws after the banner and prints nothing
  // more.
  EXPECT_EQ(c.failure, "At least one optimization should have run");
  // The banner has 26 parameters and no Multi-start line, since 0 is below 2.
  EXPECT_EQ(c.lines, expected_banner(v, 26));
}

// The ground state is read after the banner's head is out, so a Hamiltonian without eigenvectors
// fails with the head printed and nothing after it.
TEST(VQERun, ClassicalGroundWithoutEigenvectorsFailsAfterTheBannerHead) {
  Hamiltonian h;
  // Only eigenvalues[0] is set; eigenvectors stays empty, so taking the ground state as initial
  // state indexes an empty list.
  h.eigenvalues[0] = -2.5;
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(std::make_shared<const Hamiltonian>(std::move(h)))
                    .with_ansatz_depth(1)
                    .with_initial_state(InitialState::ClassicalGround)
                    .build();
  const Captured c = run_captured(v);
  EXPECT_FALSE(c.result);
  EXPECT_EQ(c.failure, "index 0 is out of range for length 0");
  std::vector<std::string> head = expected_banner(v, 26);
  // The head is the rule, title, rule and classical energy line, four lines in all.
  head.resize(4);
  EXPECT_EQ(c.lines, head);
}

TEST(VQERun, AnsatzDepthTooLargeFailsAfterTheInitialStateLine) {
  // The maximum depth makes building the ansatz fail with the "too large" text.
  const std::uint64_t depth = std::numeric_limits<std::uint64_t>::max();
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(standard_hamiltonian())
                    .with_ansatz_depth(depth)
                    .build();
  const Captured c = run_captured(v);
  EXPECT_FALSE(c.result);
  EXPECT_EQ(c.failure, "ansatz depth " + std::to_string(depth) + " is too large");
  // n is never compared, since only the first five lines, through Initial State, are kept; the
  // failure comes before Ansatz Type is printed.
  std::vector<std::string> head = expected_banner(v, 0);
  head.resize(5);
  EXPECT_EQ(c.lines, head);
}

TEST(VQERun, AdamWithoutIterationsKeepsTheFirstStart) {
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(standard_hamiltonian())
                    .with_ansatz_depth(1)
                    .with_num_random_starts(2)
                    .with_optimizer_config(small_config(0, true))
                    .build();
  thread_rng().seed(9);
  const Captured c = run_captured(v);
  expect_framed(c, v, 26);
  ASSERT_TRUE(c.result);
  // Reseeding to 9 and drawing 26 values reproduces the first trial's start.
  thread_rng().seed(9);
  const auto first = random_initial_parameters(26, thread_rng());
  const VQEResult& r = *c.result;
  EXPECT_EQ(r.optimal_parameters, first);
  // With zero Adam iterations the cost is never evaluated, so the trial reports an infinite cost
  // and zero evaluations.
  EXPECT_EQ(r.ground_state_energy, INFINITY);
  EXPECT_EQ(r.error, INFINITY);
  EXPECT_EQ(r.optimization.iterations, 0u);
  EXPECT_FALSE(r.optimization.converged);
  EXPECT_EQ(r.optimization.function_evaluations, 0u);
  EXPECT_EQ(r.final_state, make_ansatz(AnsatzType::HardwareEfficient, 1)
                               ->apply(QuantumState::uniform_superposition(), first));
  // With two starts the report has 12 lines, so off + k is report line k.
  const std::size_t off = c.lines.size() - 12;
  EXPECT_EQ(c.lines[off + 3], "VQE Ground Energy:      inf");
  EXPECT_EQ(c.lines[off + 5], "Approximation Error:    inf");
  EXPECT_EQ(c.lines[off + 6], "Relative Error:         inf%");
  EXPECT_EQ(c.lines[off + 7], "Iterations:             0");
  EXPECT_EQ(c.lines[off + 8], "Converged:              false");
  EXPECT_EQ(c.lines[off + 9], "Quantum Evaluations:    0");
  // Both trials print their trial lines; an infinite cost never replaces the first.
  EXPECT_EQ(c.lines[12], "--- Trial 1/2 ---");
  // The 11-line banner fills indexes 0 to 10 and empty lines sit at 11 and 13, so trial 1 prints
  // nothing else with zero iterations.
  EXPECT_EQ(c.lines[14], "--- Trial 2/2 ---");
}

TEST(VQERun, InitialStates) {
  const auto h = standard_hamiltonian();
  const auto korvelan = make_ansatz(AnsatzType::Korvelan, 1);
  std::vector<double> start;
  for (int j = 0; j < 26; ++j) start.push_back(std::cos((j * 6.283185307179586) / 26.0) * 0.01);
  struct Case {
    InitialState kind;
    std::optional<QuantumState> initial;  // none: drawn afresh
  };
  // Every kind except Random has a known initial vector, so final_state can be recomputed from it
  // and the fixed start.
  for (const Case& k : {Case{InitialState::HartreeFock, value_or_fail(QuantumState::basis_state(0))},
                        Case{InitialState::ClassicalGround, h->ground_state()},
                        Case{InitialState::UniformSuperposition,
                             QuantumState::uniform_superposition()},
                        Case{InitialState::Random, std::nullopt}}) {
    SCOPED_TRACE(printed_name(k.kind));
    const VQE v = VQEBuilder::make()
                      .with_hamiltonian(h)
                      .with_ansatz_depth(1)
                      .with_ansatz_type(AnsatzType::Korvelan)
                      .with_initial_state(k.kind)
                      .with_optimizer_config(small_config(0, false))
                      .build();
    const Captured c = run_captured(v);
    expect_framed(c, v, 26);
    ASSERT_TRUE(c.result);
    // Zero iterations leave the parameters at the fixed Korvelan start.
    EXPECT_EQ(c.result->optimal_parameters, start);
    if (k.initial) {
      EXPECT_EQ(c.result->final_state, korvelan->apply(*k.initial, start));
    } else {
      // A Random initial state is drawn anew on each run, so two runs differ, yet each final state
      // stays normalized within 1e-12.
      const Captured again = run_captured(v);
      ASSERT_TRUE(again.result);
      EXPECT_NE(c.result->final_state, again.result->final_state);
      double norm2 = 0.0;
      for (double p : c.result->final_state.probabilities()) norm2 += p;
      EXPECT_NEAR(norm2, 1.0, 1e-12);
    }
  }
}

TEST(VQERun, ZeroGroundEnergyHasNoRelativeErrorGuard) {
  std::array<double, kDim> graded{};
  // The graded diagonal is 0, 1, 2, ..., so the ground energy is 0 while the error is nonzero and
  // error / 0 gives inf; the all-zero diagonal gives 0 / 0, printed as NaN.
  for (std::size_t k = 0; k < kDim; ++k) graded[k] = static_cast<double>(k);
  struct Case {
    std::array<double, kDim> diag;
    std::string relative;
  };
  for (const Case& k : {Case{graded, "inf%"}, Case{{}, "NaN%"}}) {
    const VQE v = VQEBuilder::make()
                      .with_hamiltonian(diagonal_hamiltonian(k.diag))
                      .with_ansatz_depth(1)
                      .with_optimizer_config(small_config(1, false))
                      .build();
    const Captured c = run_captured(v);
    expect_framed(c, v, 26);
    ASSERT_TRUE(c.result);
    EXPECT_EQ(c.result->classical_ground_energy, 0.0);
    // Relative Error is fifth from the end of the 11-line report.
    EXPECT_EQ(c.lines[c.lines.size() - 5], "Relative Error:         " + k.relative);
    EXPECT_EQ(c.lines[3], "Classical Ground State Energy: 0.0000000000");
    EXPECT_EQ(c.lines[c.lines.size() - 7], "Classical Ground:       0.0000000000");
  }
}

TEST(VQERun, EachOptimizerRunsAVQE) {
  const auto h = standard_hamiltonian();
  for (OptimizerType type :
       {OptimizerType::NelderMead, OptimizerType::LBFGS, OptimizerType::GradientDescent}) {
    SCOPED_TRACE(printed_name(type));
    const VQE v = VQEBuilder::make()
                      .with_hamiltonian(h)
                      .with_ansatz_depth(1)
                      .with_ansatz_type(AnsatzType::Korvelan)
                      .with_optimizer_type(type)
                      .with_optimizer_config(small_config(3, false))
                      .build();
    const Captured c = run_captured(v);
    expect_framed(c, v, 26);
    ASSERT_TRUE(c.result);
    const VQEResult& r = *c.result;
    EXPECT_EQ(c.lines[8], "Optimizer: " + std::string(printed_name(type)));
    EXPECT_TRUE(std::isfinite(r.ground_state_energy));
    // The variational energy cannot fall below the exact ground energy, apart from a 1e-9 rounding
    // margin.
    EXPECT_GE(r.ground_state_energy, r.classical_ground_energy - 1e-9);
    EXPECT_EQ(r.error, std::abs(r.ground_state_energy - r.classical_ground_energy));
    // Nelder-Mead evaluates once per iteration; the gradient methods take 2 * 26 parameter-shift
    // evaluations plus one energy evaluation, 53 per iteration.
    const std::uint64_t per_iteration = type == OptimizerType::NelderMead ? 1 : 2 * 26 + 1;
    EXPECT_EQ(r.optimization.function_evaluations, r.optimization.iterations * per_iteration);
    EXPECT_EQ(r.final_state, make_ansatz(AnsatzType::Korvelan, 1)
                                 ->apply(QuantumState::uniform_superposition(),
                                         r.optimal_parameters));
  }
}

TEST(VQERun, SameVQERunsTwice) {
  const VQE v = VQEBuilder::make()
                    .with_hamiltonian(standard_hamiltonian())
                    .with_ansatz_depth(1)
                    .with_ansatz_type(AnsatzType::Korvelan)
                    .with_optimizer_config(small_config(2, false))
                    .build();
  const Captured a = run_captured(v);
  const Captured b = run_captured(v);
  expect_framed(a, v, 26);
  expect_framed(b, v, 26);
  EXPECT_EQ(a.lines, b.lines) << "the Korvelan start is fixed, so both runs agree";
  // 21 lines: 10 banner and 11 report lines, with nothing between them since the run is quiet and
  // has a single start.
  EXPECT_EQ(a.lines.size(), 21u);
}

}  // namespace
}  // namespace kvd
