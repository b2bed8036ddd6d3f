/*
 * Tests QAOA's shot sampler and cost statistics on hand-built states. The tests check which
 * indices can be drawn and in what proportion, how many generator draws a call takes, and the
 * failures for zero, NaN and overflowing weights. They also cover the diagonal cost lookup and the
 * exact floating-point results of the summary in shot order. Most tests use the Korvelan max-cut
 * cost matrix; the cost lookup test uses a hand-made operator.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "graph/korvelan.hpp"
#include "optimizer/maxcut.hpp"
#include "platform/failure.hpp"
#include "test_support/capture_fd.hpp"
#include "vqa/qaoa.hpp"

namespace kvd {
namespace {

using test_support::capture_fd;

QAOA maxcut_qaoa() {
  return QAOA::make(std::make_shared<const Operator>(maxcut_cost_matrix(KorvelanGraph::make())),
                    nullptr, QAOAConfig{});
}

QuantumState state_of(const std::array<Complex, kDim>& amplitudes) {
  QuantumState s;
  s.amplitudes = amplitudes;
  return s;
}

// The failure text of a call, with its notice on fd 2 kept out of the test log.
template <class F>
std::string failure_text(F&& body) {
  try {
    // Runs the body with fd 2 captured. An InternalFailure yields its text, and a body that
    // finishes yields "<no failure>", so a mismatch shows in the assertion.
    capture_fd(2, body);
  } catch (const InternalFailure& f) {
    return f.text();
  }
  return "<no failure>";
}

TEST(Sample, BasisStateAlwaysGivesItsIndex) {
  const QAOA q = maxcut_qaoa();
  Rng rng(1);
  // These are the first index, a middle one and the last that the sampler accepts.
  for (std::uint64_t j : {0u, 5u, 12u}) {
    const auto shots = q.sample(value_or_fail(QuantumState::basis_state(j)), 50, rng);
    ASSERT_EQ(shots.size(), 50u);
    for (std::uint64_t s : shots) EXPECT_EQ(s, j);
  }
}

TEST(Sample, DrawsInProportionToTheWeightsAndNeverAZeroWeight) {
  const QAOA q = maxcut_qaoa();
  std::array<Complex, kDim> a{};
  a[2] = {1.0, 0.0};
  // Weights 1 and 3 give index 2 a probability of 1/4, which is checked within 0.02 over 20000
  // draws.
  a[7] = {0.0, std::sqrt(3.0)};  // weight 3
  Rng rng(99);
  const auto shots = q.sample(state_of(a), 20000, rng);
  std::size_t twos = 0;
  for (std::uint64_t s : shots) {
    ASSERT_TRUE(s == 2 || s == 7) << s;
    twos += s == 2;
  }
  EXPECT_NEAR(static_cast<double>(twos) / 20000.0, 0.25, 0.02);
}

TEST(Sample, OneDrawPerShotFromTheGivenGenerator) {
  const QAOA q = maxcut_qaoa();
  const QuantumState u = QuantumState::uniform_superposition();
  Rng rng(7);
  // The copy replays 40 uniform draws on the same range. Equal generators afterwards show that the
  // sampler takes exactly one draw per shot.
  Rng replay = rng;
  const auto shots = q.sample(u, 40, rng);
  const double total = [&] {
    const auto w = u.probabilities();
    double t = w[0];
    for (std::size_t k = 1; k < kDim; ++k) t = t + w[k];
    return t;
  }();
  for (int s = 0; s < 40; ++s) (void)uniform(replay, 0.0, total);
  EXPECT_EQ(rng, replay);
  // The uniform state reaches every index over 40 draws with overwhelming likelihood.
  std::array<int, kDim> seen{};
  for (auto s : shots) ++seen[s];
  int distinct = 0;
  for (int c : seen) distinct += c > 0;
  // Eight distinct indices are required, not all of them.
  EXPECT_GE(distinct, 8);
}

TEST(Sample, ScaledStateGivesTheSameShots) {
  const QAOA q = maxcut_qaoa();
  std::array<Complex, kDim> a{};
  for (std::size_t k = 0; k < kDim; ++k) a[k] = {0.1 * static_cast<double>(k + 1), 0.05};
  std::array<Complex, kDim> doubled = a;
  for (auto& c : doubled) c = {2.0 * c.re, 2.0 * c.im};  // every weight times 4, exactly
  // Every weight, prefix and the total scale by the same power of two, so each comparison with x,
  // and thus each shot, is unchanged.
  Rng r1(31), r2(31);
  EXPECT_EQ(q.sample(state_of(a), 200, r1), q.sample(state_of(doubled), 200, r2));
}

TEST(Sample, ThreadGeneratorForm) {
  const QAOA q = maxcut_qaoa();
  const QuantumState u = QuantumState::uniform_superposition();
  // Copied before the call, so the replay starts where the thread generator did.
  Rng replay = thread_rng();
  const auto shots = q.sample(u, 25);
  EXPECT_EQ(shots, q.sample(u, 25, replay));
  EXPECT_EQ(thread_rng(), replay);
}

TEST(Sample, ZeroShotsDrawNothingEvenForAZeroState) {
  const QAOA q = maxcut_qaoa();
  const QuantumState zero = state_of({});
  Rng rng(4);
  // The saved copy shows that neither call drew.
  const Rng before = rng;
  EXPECT_TRUE(q.sample(zero, 0, rng).empty());
  const SampleStatistics st = q.sample_statistics(zero, 0, rng);
  EXPECT_TRUE(st.costs.empty());
  EXPECT_TRUE(std::isnan(st.mean_cost));
  EXPECT_TRUE(std::isnan(st.std_dev));
  EXPECT_EQ(rng, before);
}

TEST(Sample, StatesThatCannotBeSampled) {
  const QAOA q = maxcut_qaoa();
  std::array<Complex, kDim> nan_amp{};
  nan_amp[0] = {1.0, 0.0};
  nan_amp[4] = {NAN, 0.0};
  std::array<Complex, kDim> nan_last{};
  nan_last[0] = {1.0, 0.0};
  nan_last[12] = {0.0, NAN};
  std::array<Complex, kDim> huge{};
  huge[3] = {1e200, 0.0};  // weight overflows to +inf
  struct Case {
    const char* name;
    QuantumState state;
    std::string text;
  };
  const std::string zero_norm = "required value holds an error: ZeroNorm";
  // A NaN at index 4 makes the total NaN and fails at the prefix check. A NaN at the last index,
  // which has no prefix, fails at the final check. The overflowing weight passes both checks and
  // fails in uniform instead.
  for (const Case& c : {Case{"zero", state_of({}), zero_norm},
                        Case{"nan", state_of(nan_amp), zero_norm},
                        Case{"nan last", state_of(nan_last), zero_norm},
                        Case{"infinite", state_of(huge), "uniform range is not finite"}}) {
    Rng rng(1);
    EXPECT_EQ(failure_text([&] { (void)q.sample(c.state, 1, rng); }), c.text) << c.name;
    // sample_statistics samples first, so it fails with the same text.
    EXPECT_EQ(failure_text([&] { (void)q.sample_statistics(c.state, 3, rng); }), c.text) << c.name;
  }
}

TEST(SampleCosts, DiagonalOfTheCostMatrixAndIndexCheck) {
  Operator c{};
  // Each diagonal entry carries an imaginary 2.0, and an off-diagonal 9 is also set. The expected
  // costs use only the diagonal's real part: index 12 costs 18, and the repeated index 3 costs 4.5
  // twice.
  for (std::size_t k = 0; k < kDim; ++k) c[entry(k, k)] = {static_cast<double>(k) * 1.5, 2.0};
  c[entry(0, 1)] = {9.0, 0.0};
  const QAOA q = QAOA::make(std::make_shared<const Operator>(c), nullptr, QAOAConfig{});
  const std::vector<std::uint64_t> idx{0, 12, 3, 3};
  EXPECT_EQ(q.sample_costs(idx), (std::vector<double>{0.0, 18.0, 4.5, 4.5}));
  const std::vector<std::uint64_t> bad{1, 13};
  // Index 1 passes, so the failure comes from 13.
  EXPECT_EQ(failure_text([&] { (void)q.sample_costs(bad); }),
            "required value holds an error: DimensionMismatch { expected: 13, actual: 14 }");
}

TEST(SampleStatisticsTest, MaxCutCostsAreAllMinusSix) {
  const QAOA q = maxcut_qaoa();
  Rng rng(8);
  const SampleStatistics st = q.sample_statistics(QuantumState::uniform_superposition(), 100, rng);
  ASSERT_EQ(st.costs.size(), 100u);
  // Every sampled index costs -6 here, so the deviation is exactly 0.
  for (double c : st.costs) EXPECT_EQ(c, -6.0);
  EXPECT_EQ(st.mean_cost, -6.0);
  EXPECT_EQ(st.std_dev, 0.0);
}

TEST(SummarizeCosts, MeanAndPopulationDeviationInShotOrder) {
  struct Case {
    std::vector<double> costs;
    double mean;
    double std_dev;
  };
  for (const Case& c : {
           // For 1..4 the deviations are ±1.5 and ±0.5; their squares sum to 5, and 5 / 4 = 1.25.
           Case{{1.0, 2.0, 3.0, 4.0}, 2.5, std::sqrt(1.25)},
           Case{{-3.25}, -3.25, 0.0},
           // Summed in shot order: 1e16 + 1 rounds back to 1e16, so the mean is exactly 0.
           Case{{1e16, 1.0, -1e16}, 0.0, std::sqrt((1e32 + 1.0 + 1e32) / 3.0)},
       }) {
    const SampleStatistics st = summarize_costs(c.costs);
    EXPECT_EQ(st.costs, c.costs);
    EXPECT_EQ(st.mean_cost, c.mean);
    EXPECT_EQ(st.std_dev, c.std_dev);
  }
  // A leading -0.0 stays the sum's first term.
  EXPECT_TRUE(std::signbit(summarize_costs({-0.0}).mean_cost));
}

}  // namespace
}  // namespace kvd
