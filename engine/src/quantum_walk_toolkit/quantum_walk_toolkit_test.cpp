/*
 * Tests the walk analytics against hand-built references: superposition amplitudes normalised the
 * way QuantumState divides, a plain node-by-step centrality, and closed-form probabilities for a
 * single source. It pins walk_step_count's saturating ceiling, the NaN scores when no step is
 * taken, the bit-identity of buffered and unbuffered centrality, and the edge cases of
 * connectivity: empty or repeated sources, nodes out of range, step times past t_max or negative,
 * and which qualifying step sets mixing_time.
 */
#include "quantum_walk_toolkit/quantum_walk_toolkit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "hamiltonian/hamiltonian.hpp"
#include "platform/failure.hpp"
#include "quantum/state.hpp"

namespace kvd {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// samples is filled in but no analysis reads it.
QuantumWalkParams walk(double t_max, double dt) { return {t_max, dt, 128}; }

// The distribution at time t of a walk from `start` on the standard graph.
std::array<double, kDim> distribution(const QuantumState& start, double t) {
  // A fresh Hamiltonian with default parameters, as the analyses build it.
  const Hamiltonian h = Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults());
  return start.apply_operator(h.evolution_operator(t)).probabilities();
}

std::vector<double> as_vector(const std::array<double, kDim>& p) { return {p.begin(), p.end()}; }

// Centrality exactly as the plain algorithm reads: one operator per node and step.
std::vector<double> reference_centrality(const KorvelanGraph& g, const QuantumWalkParams& params) {
  // Rebuilds U for every node and step and adds in node-then-step order; the production scores
  // must equal this bit for bit.
  const Hamiltonian h = Hamiltonian::make(g, HamiltonianParams::defaults());
  const std::uint64_t steps = walk_step_count(params.t_max, params.dt);
  std::vector<double> scores(13, 0.0);
  for (std::uint64_t i = 0; i < 13; ++i) {
    const QuantumState start = QuantumState::basis_state(i).value();
    for (std::uint64_t s = 1; s <= steps; ++s) {
      const auto p = start.apply_operator(h.evolution_operator(double(s) * params.dt)).probabilities();
      for (std::size_t k = 0; k < 13; ++k) scores[k] += p[k];
    }
  }
  // With no step the divisor is 0 and every score becomes 0/0 = NaN.
  for (double& x : scores) x /= double(13 * steps);
  // NaN comparisons are false, so NaN scores are skipped as in max_skipping_nan.
  double m = 0.0;
  for (double x : scores)
    if (x > m) m = x;
  if (m > 0.0)
    for (double& x : scores) x /= m;
  return scores;
}

void expect_all_nan(const std::vector<double>& v) {
  ASSERT_EQ(v.size(), 13u);
  for (double x : v) EXPECT_TRUE(std::isnan(x));
}

// Equal amplitudes 1/sqrt(m) on the listed nodes, normalised as QuantumState::normalize reads:
// the squared norm summed in node order, each amplitude divided by its root.
std::array<double, kDim> superposition_amplitudes(const std::vector<std::uint64_t>& sources) {
  std::array<double, kDim> amplitudes{};
  const double a = 1.0 / std::sqrt(double(sources.size()));
  // A repeated node is overwritten rather than added, so {2, 5, 2} places 1/sqrt(3) on two nodes
  // and normalising lifts each to 1/sqrt(2).
  for (std::uint64_t node : sources) amplitudes[node] = a;
  double n2 = 0.0;
  for (double x : amplitudes) n2 = n2 + x * x;
  // Division by the root, not multiplication by its reciprocal, so the amplitudes match bit for
  // bit.
  for (double& x : amplitudes) x = x / std::sqrt(n2);
  return amplitudes;
}

TEST(SourceSuperposition, EqualAmplitudesOnTheDistinctNodes) {
  const std::vector<std::uint64_t> cases[] = {{0}, {7}, {4, 9}, {2, 5, 2}, {12, 0, 6, 6, 6},
                                              {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
  for (const std::vector<std::uint64_t>& sources : cases) {
    const QuantumState s = source_superposition(13, sources).value();
    const std::array<double, kDim> expected = superposition_amplitudes(sources);
    std::size_t distinct = 0;
    for (std::size_t k = 0; k < kDim; ++k) {
      EXPECT_EQ(s.amplitudes[k], (Complex{expected[k], 0.0})) << k;
      // distinct counts the nodes that appear, so each listed node carries 1/distinct of the
      // probability; {12, 0, 6, 6, 6} gives 1/3 each.
      distinct += std::ranges::count(sources, k) > 0;
    }
    for (std::uint64_t node : sources) {
      EXPECT_NEAR(s.probabilities()[node], 1.0 / double(distinct), 1e-15);
    }
  }
}

TEST(SourceSuperposition, NoSourcesGiveNodeZero) {
  // An empty list writes no amplitude, and the zero vector normalises to |0>.
  EXPECT_EQ(source_superposition(13, {}).value(), QuantumState::basis_state(0).value());
}

TEST(SourceSuperposition, NodeBeyondTheCountFailsAndOtherCountsAreNoState) {
  try {
    (void)source_superposition(13, std::vector<std::uint64_t>{3, 13, 20});
    FAIL() << "node 13 accepted";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "index 13 is out of range for length 13");
  }
  // A valid node with 12 or 14 nodes passes the index check but ends in the state's dimension
  // error.
  for (std::size_t n : {12u, 14u}) {
    const auto s = source_superposition(n, std::vector<std::uint64_t>{0});
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error(), StateError::dimension_mismatch(13, n));
  }
}

TEST(WalkStepCount, SaturatingCeiling) {
  struct Case {
    double t_max, dt;
    std::uint64_t steps;
  };
  // -1 / -0.1 is 10; 1 / -0.1 is -10 and gives 0; 0/0 and inf/inf are NaN; 1/0 and 1e300/1e-300
  // are +inf and saturate; -1/0 is -inf and gives 0.
  const Case cases[] = {
      {10.0, 0.1, 100},
      {1.0, 0.3, 4},
      {1.5, 1.0, 2},
      {-1.0, -0.1, 10},
      {0.0, 0.1, 0},
      {-0.0, 1.0, 0},
      {1.0, -0.1, 0},
      {kNaN, 0.1, 0},
      {1.0, kNaN, 0},
      {kInf, kInf, 0},
      {0.0, 0.0, 0},
      {-1.0, 0.0, 0},
      {1.0, 0.0, UINT64_MAX},
      {kInf, 1.0, UINT64_MAX},
      {1e300, 1e-300, UINT64_MAX},
      {18446744073709551616.0, 1.0, UINT64_MAX},
      {18446744073709549568.0, 1.0, 18446744073709549568u},  // the largest double below 2^64
  };
  for (const Case& c : cases) EXPECT_EQ(walk_step_count(c.t_max, c.dt), c.steps) << c.t_max << " / " << c.dt;
}

TEST(Centrality, DefaultsScaleTheLargestToOne) {
  // On the standard graph every node scores within 1e-12 of 1, and scaling makes the largest
  // exactly 1.
  const std::vector<double> scores = centrality(KorvelanGraph::make(), QuantumWalkParams{});
  ASSERT_EQ(scores.size(), 13u);
  EXPECT_EQ(*std::max_element(scores.begin(), scores.end()), 1.0);
  for (double x : scores) EXPECT_NEAR(x, 1.0, 1e-12);
}

TEST(Centrality, NoStepGivesNaNScores) {
  const KorvelanGraph g = KorvelanGraph::make();
  // Each set yields no step: a zero, negative or NaN quotient.
  for (const QuantumWalkParams& p : {walk(0.0, 0.1), walk(10.0, -0.1), walk(kNaN, 0.1), walk(10.0, kNaN)})
    expect_all_nan(centrality(g, p));
}

// Building U(t_s) once per step for all start nodes must leave every score bit-identical to the
// node-by-node order, whatever part of the walk the buffer holds.
TEST(Centrality, BufferedStepsMatchThePlainOrderBitForBit) {
  const KorvelanGraph g = KorvelanGraph::make();
  // These give 100, 4, 10 (negative times) and 41 steps.
  for (const QuantumWalkParams& p : {walk(10.0, 0.1), walk(1.0, 0.3), walk(-1.0, -0.1), walk(0.5, 0.0123)}) {
    const std::vector<double> expect = reference_centrality(g, p);
    const std::uint64_t steps = walk_step_count(p.t_max, p.dt);
    // Bounds of 0, 1, 3, one below the step count, the count itself and the default, so the buffer
    // ends before, at or beyond the last step.
    for (std::size_t bound : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t(steps - 1),
                              std::size_t(steps), detail::kCentralityBufferedSteps}) {
      EXPECT_EQ(detail::centrality(g, p, bound), expect) << p.t_max << " / " << p.dt << ", bound " << bound;
    }
    EXPECT_EQ(centrality(g, p), expect);
  }
}

TEST(Centrality, OverflowingPhasesGiveNaNLikeThePlainOrder) {
  // From step 7 on E * t overflows and U(t) is NaN.
  const QuantumWalkParams p = walk(1e308, 2e306);
  expect_all_nan(reference_centrality(KorvelanGraph::make(), p));
  expect_all_nan(centrality(KorvelanGraph::make(), p));
}

TEST(Centrality, ScoresVectorShorterThanTheRegisterFails) {
  KorvelanGraph g = KorvelanGraph::make();
  // With 12 nodes the scores vector has 12 entries while each distribution still has 13, so adding
  // level 12 fails the index check.
  g.nodes.pop_back();
  try {
    (void)centrality(g, walk(0.2, 0.1));
    FAIL() << "12 scores took 13 probabilities";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "index 12 is out of range for length 12");
  }
}

TEST(AnomalyScores, StandardGraphsGiveZerosOrNaN) {
  const KorvelanGraph a = KorvelanGraph::make();
  const KorvelanGraph b = KorvelanGraph::make();
  for (const KorvelanGraph* other : {&a, &b}) {
    // The same object or two graphs built alike give zero differences; with no steps the NaN
    // scores subtract to NaN.
    const std::vector<double> scores = anomaly_scores(a, *other, QuantumWalkParams{});
    EXPECT_EQ(scores, std::vector<double>(13, 0.0));
    expect_all_nan(anomaly_scores(a, *other, walk(0.0, 0.1)));
  }
}

TEST(Connectivity, SingleSourceNeverMixes) {
  const ConnectivityMetrics m = connectivity(KorvelanGraph::make(), std::vector<std::uint64_t>{0}, QuantumWalkParams{});
  EXPECT_EQ(m.mixing_time, 10.0);
  EXPECT_EQ(m.effective_diameter, 100.0);
  // One source never comes within 0.1 of uniform, so mixing_time stays at t_max = 10 and the
  // diameter is 10 / 0.1 = 100.
  EXPECT_EQ(m.hitting_probabilities, as_vector(distribution(QuantumState::basis_state(0).value(), 100.0 * 0.1)));
  const double c = std::cos(13.0 * 10.0);
  const double p0 = (145.0 + 24.0 * c) / 169.0, p1 = (2.0 - 2.0 * c) / 169.0;
  // p0 + 12 p1 = (145 + 24 + 24c - 24c) / 169 = 1, so the closed form is a distribution.
  const double mean = (p0 + 12.0 * p1) / 13.0;
  const double variance = ((p0 - mean) * (p0 - mean) + 12.0 * (p1 - mean) * (p1 - mean)) / 13.0;
  EXPECT_NEAR(m.distribution_variance, variance, 1e-14);
  EXPECT_NEAR(m.hitting_probabilities[0], p0, 1e-12);
}

TEST(Connectivity, AllSourcesMixAtTheFirstStep) {
  std::vector<std::uint64_t> all(13);
  std::iota(all.begin(), all.end(), 0);
  const ConnectivityMetrics m = connectivity(KorvelanGraph::make(), all, QuantumWalkParams{});
  // A walk started uniform over all nodes is already within 0.1 of uniform at step 1, t = 0.1, so
  // the diameter is 1.
  EXPECT_EQ(m.mixing_time, 0.1);
  EXPECT_EQ(m.effective_diameter, 1.0);
  EXPECT_LT(m.distribution_variance, 1e-28);
  ASSERT_EQ(m.hitting_probabilities.size(), 13u);
  for (double p : m.hitting_probabilities) EXPECT_NEAR(p, 1.0 / 13.0, 1e-14);
}

TEST(Connectivity, EmptyAndRepeatedSourcesActAsNodeZero) {
  const KorvelanGraph g = KorvelanGraph::make();
  const QuantumWalkParams p = walk(2.0, 0.07);
  const ConnectivityMetrics expect = connectivity(g, std::vector<std::uint64_t>{0}, p);
  // {0, 0} equals {0} after overwriting and {} normalises to |0>, so both match a walk from node 0
  // exactly.
  for (const std::vector<std::uint64_t>& sources : {std::vector<std::uint64_t>{}, std::vector<std::uint64_t>{0, 0}}) {
    const ConnectivityMetrics m = connectivity(g, sources, p);
    EXPECT_EQ(m.mixing_time, expect.mixing_time);
    EXPECT_EQ(m.hitting_probabilities, expect.hitting_probabilities);
    EXPECT_EQ(m.distribution_variance, expect.distribution_variance);
    EXPECT_EQ(m.effective_diameter, expect.effective_diameter);
  }
}

TEST(Connectivity, SourceBeyondTheGraphFails) {
  const KorvelanGraph g = KorvelanGraph::make();
  // Both lists fail at node 13, before any walk step runs.
  for (const std::vector<std::uint64_t>& sources : {std::vector<std::uint64_t>{13}, std::vector<std::uint64_t>{0, 13, 20}}) {
    try {
      (void)connectivity(g, sources, QuantumWalkParams{});
      FAIL() << "node 13 accepted";
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.text(), "index 13 is out of range for length 13");
    }
  }
}

TEST(Connectivity, NoStep) {
  const KorvelanGraph g = KorvelanGraph::make();
  struct Case {
    double t_max, dt, diameter;
  };
  // 0 / 0.1 and 1 / -0.1 both give no step; the diameter is still t_max / dt, 0 and -10.
  for (const Case& c : {Case{0.0, 0.1, 0.0}, Case{1.0, -0.1, -10.0}}) {
    const ConnectivityMetrics m = connectivity(g, std::vector<std::uint64_t>{3}, walk(c.t_max, c.dt));
    EXPECT_EQ(m.hitting_probabilities, std::vector<double>(13, 0.0));
    EXPECT_EQ(m.mixing_time, c.t_max);
    EXPECT_EQ(m.distribution_variance, 0.0);
    EXPECT_EQ(m.effective_diameter, c.diameter);
  }
}

TEST(Connectivity, StepTimesAreNotClampedAndMayBeNegative) {
  const KorvelanGraph g = KorvelanGraph::make();
  const QuantumState start = QuantumState::basis_state(0).value();
  // Four steps of 0.3 end at 1.2, so the last distribution lies past t_max and differs from the
  // one at 1.0.
  const ConnectivityMetrics past = connectivity(g, std::vector<std::uint64_t>{0}, walk(1.0, 0.3));
  EXPECT_EQ(past.hitting_probabilities, as_vector(distribution(start, 4.0 * 0.3)));  // 1.2, past t_max
  EXPECT_NE(past.hitting_probabilities, as_vector(distribution(start, 1.0)));
  EXPECT_EQ(past.mixing_time, 1.0);

  // -1 / -0.1 gives 10 steps at times -0.1 down to -1.0; mixing_time stays -1 and the diameter is
  // -1 / -0.1 = 10.
  const ConnectivityMetrics negative = connectivity(g, std::vector<std::uint64_t>{0}, walk(-1.0, -0.1));
  EXPECT_EQ(negative.hitting_probabilities, as_vector(distribution(start, 10.0 * -0.1)));
  EXPECT_EQ(negative.mixing_time, -1.0);
  EXPECT_EQ(negative.effective_diameter, 10.0);
}

// From three sources the distribution comes within 0.1 of uniform only for t in about
// [0.146, 0.337] of each period 2 pi / 13.
TEST(Connectivity, FirstQualifyingStepTimeStays) {
  // Steps at 0.05 and 0.1 lie before the window and step 3 at 0.15 is the first inside; later
  // qualifying steps leave it because mixing_time no longer equals t_max.
  const ConnectivityMetrics m = connectivity(KorvelanGraph::make(), std::vector<std::uint64_t>{0, 1, 2}, walk(1.0, 0.05));
  EXPECT_EQ(m.mixing_time, 3.0 * 0.05);
  EXPECT_EQ(m.effective_diameter, (3.0 * 0.05) / 0.05);
}

// A qualifying step whose time equals t_max leaves mixing_time at t_max, so the next one replaces it.
TEST(Connectivity, QualifyingStepAtTMaxIsReplacedByTheNext) {
  const double dt = 0.05999;
  const double t_max = 3.0 * dt;
  // Step 3 at 3 * dt (about 0.18) qualifies and equals t_max bit for bit, leaving mixing_time
  // unchanged, so step 4 at about 0.24, still inside the window, sets it.
  ASSERT_EQ(walk_step_count(t_max, dt), 4u);  // t_max / dt rounds just above 3
  const ConnectivityMetrics m = connectivity(KorvelanGraph::make(), std::vector<std::uint64_t>{0, 1, 2}, walk(t_max, dt));
  EXPECT_EQ(m.mixing_time, 4.0 * dt);
}

}  // namespace
}  // namespace kvd
