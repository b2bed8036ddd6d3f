/*
 * Checks every ansatz kind through its public interface: the parameter count per layer, refusal of
 * depths whose count would overflow, validation messages, and that the norm of an unnormalised
 * state is kept. Single-angle circuits are then compared gate by gate against an independent
 * two-level model built from std::complex 2 × 2 blocks. The Kind table drives the loops that cover
 * all four kinds, and the helpers above it give each test a reproducible state and parameter
 * vector. The tests also pin down the parameter layout: which index drives which gate on which
 * pair of levels.
 */
#include "vqa/ansatz.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "test_support/failure_text.hpp"

namespace kvd {
namespace {

constexpr double kPi = std::numbers::pi;

// Unwraps the basis state for level k, so a test can start with all weight on one level.
QuantumState basis(std::uint64_t k) { return QuantumState::basis_state(k).value(); }

// An unnormalised state with every amplitude distinct and non-zero.
QuantumState sample_state() {
  QuantumState s;
  // Level k gets (0.1 + 0.05k, 0.3 − 0.07k), so level 12 gets (0.7, −0.54). The real parts rise
  // strictly from 0.1, so no two amplitudes are equal and none is zero.
  for (std::size_t k = 0; k < kDim; ++k)
    s.amplitudes[k] = {0.1 + 0.05 * static_cast<double>(k), 0.3 - 0.07 * static_cast<double>(k)};
  return s;
}

std::vector<double> sample_params(std::size_t n) {
  std::vector<double> p(n);
  // Angles 2.5·sin(1.7k + 0.4), so each lies in [−2.5, 2.5] and neighbouring indices take
  // different values.
  for (std::size_t k = 0; k < n; ++k) p[k] = std::sin(1.7 * static_cast<double>(k) + 0.4) * 2.5;
  return p;
}

// The squared norm, summed directly from the real and imaginary parts of every level.
double norm_squared(const QuantumState& s) {
  double total = 0.0;
  for (const Complex& a : s.amplitudes) total += a.re * a.re + a.im * a.im;
  return total;
}

// Compares both parts of each level within tol, and the streamed level index names the level that
// fails.
void expect_near(const QuantumState& actual, const QuantumState& expected, double tol = 1e-14) {
  for (std::size_t k = 0; k < kDim; ++k) {
    EXPECT_NEAR(actual.amplitudes[k].re, expected.amplitudes[k].re, tol) << "level " << k;
    EXPECT_NEAR(actual.amplitudes[k].im, expected.amplitudes[k].im, tol) << "level " << k;
  }
}

using test_support::failure_text;

// One ansatz kind, where per_layer is the count one layer adds, so depth d needs per_layer × d
// parameters. KorvelanFull's 91 is the 13 leading angles plus the 78 pair angles that the pair
// tests below index.
struct Kind {
  std::string name;
  std::function<std::unique_ptr<Ansatz>(std::uint64_t)> make;
  std::uint64_t per_layer;
  AnsatzType type;
};

// EfficientSU2's 39 is three angles for each of 13 gates, and HardwareEfficient's and Korvelan's
// 26 are two blocks of 13.
std::vector<Kind> kinds() {
  return {
      {"HardwareEfficient",
       [](std::uint64_t d) { return std::make_unique<HardwareEfficientAnsatz>(d); }, 26,
       AnsatzType::HardwareEfficient},
      {"EfficientSU2", [](std::uint64_t d) { return std::make_unique<EfficientSU2Ansatz>(d); }, 39,
       AnsatzType::EfficientSU2},
      {"Korvelan", [](std::uint64_t d) { return std::make_unique<KorvelanAnsatz>(d, false); }, 26,
       AnsatzType::Korvelan},
      {"KorvelanFull", [](std::uint64_t d) { return std::make_unique<KorvelanAnsatz>(d, true); },
       91, AnsatzType::Korvelan},
  };
}

TEST(Ansatz, InterfaceOfEveryKind) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    // Depth 0 is included, so every kind must report zero parameters there.
    for (std::uint64_t depth : {0u, 1u, 3u}) {
      auto a = kind.make(depth);
      EXPECT_EQ(a->num_parameters(), kind.per_layer * depth);
      EXPECT_EQ(a->depth(), depth);
      EXPECT_EQ(a->num_qubits(), 13u);
      EXPECT_EQ(a->ansatz_type(), kind.type);
    }
  }
  EXPECT_EQ(HardwareEfficientAnsatz(2).gates_per_step(), 13u);
  EXPECT_EQ(EfficientSU2Ansatz(2).gates_per_step(), 13u);
}

TEST(Ansatz, MakeAnsatzCreatesTheKindVqeUses) {
  EXPECT_NE(
      dynamic_cast<HardwareEfficientAnsatz*>(make_ansatz(AnsatzType::HardwareEfficient, 2).get()),
      nullptr);
  EXPECT_NE(dynamic_cast<EfficientSU2Ansatz*>(make_ansatz(AnsatzType::EfficientSU2, 2).get()),
            nullptr);
  // make_ansatz builds the ring form, not the all-pairs one: 2 layers × 26 gives 52, not 182.
  auto k = make_ansatz(AnsatzType::Korvelan, 2);
  auto* korvelan = dynamic_cast<KorvelanAnsatz*>(k.get());
  ASSERT_NE(korvelan, nullptr);
  EXPECT_FALSE(korvelan->full_entangling());
  EXPECT_EQ(k->num_parameters(), 52u);
}

TEST(Ansatz, DepthZeroIsACopyAndTakesNoParameters) {
  const QuantumState input = sample_state();
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto a = kind.make(0);
    // An empty span is the right count at depth 0, so apply must return the input unchanged.
    EXPECT_EQ(a->apply(input, {}), input);
    const double one[] = {0.5};
    // The failure raised by apply quotes the validator's message inside its own prefix.
    EXPECT_EQ(failure_text([&] { a->apply(input, one); }),
              "Invalid parameters: \"Expected 0 parameters, got 1\"");
  }
}

TEST(Ansatz, WrongParameterCountFailsWithTheValidationText) {
  const std::vector<double> five(5, 0.1);
  struct Case {
    std::unique_ptr<Ansatz> ansatz;
    std::string text;
  };
  Case cases[] = {
      {std::make_unique<HardwareEfficientAnsatz>(2), "Expected 52 parameters, got 5"},
      {std::make_unique<EfficientSU2Ansatz>(2), "Expected 78 parameters, got 5"},
      {std::make_unique<KorvelanAnsatz>(2, false), "Expected 52 parameters, got 5"},
      {std::make_unique<KorvelanAnsatz>(2, true), "Expected 182 parameters, got 5"},
  };
  for (const Case& c : cases) {
    // validate_parameters reports the wrong count as a value instead of failing, while apply turns
    // the same text into a failure.
    const auto valid = c.ansatz->validate_parameters(five);
    ASSERT_FALSE(valid.has_value());
    EXPECT_EQ(valid.error(), c.text);
    EXPECT_EQ(failure_text([&] { c.ansatz->apply(basis(0), five); }),
              "Invalid parameters: \"" + c.text + "\"");
    // A zero vector of exactly num_parameters passes, so only the count is judged, not the values.
    EXPECT_TRUE(c.ansatz->validate_parameters(std::vector<double>(c.ansatz->num_parameters())));
  }
}

TEST(Ansatz, DepthWhoseCountOverflowsIsRefused) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    // largest × per_layer is the biggest multiple of per_layer that fits in 64 bits. For per_layer
    // 26, largest is ⌊(2^64 − 1)/26⌋, and one more layer would wrap, so construction must refuse
    // it.
    const std::uint64_t largest = kMax / kind.per_layer;
    EXPECT_EQ(kind.make(largest)->num_parameters(), largest * kind.per_layer);
    EXPECT_EQ(failure_text([&] { kind.make(largest + 1); }),
              "ansatz depth " + std::to_string(largest + 1) + " is too large");
    // kMax is the extreme case of the same overflow and must give the same refusal.
    EXPECT_EQ(failure_text([&] { kind.make(kMax); }),
              "ansatz depth " + std::to_string(kMax) + " is too large");
  }
}

TEST(Ansatz, ZeroParametersLeaveTheInputUnchangedExceptEfficientSU2) {
  const QuantumState input = sample_state();
  for (const Kind& kind : kinds()) {
    // EfficientSU2 is skipped because its fixed chain still mixes levels at zero angles, as the
    // next test shows.
    if (kind.type == AnsatzType::EfficientSU2) continue;
    SCOPED_TRACE(kind.name);
    auto a = kind.make(2);
    EXPECT_EQ(a->apply(input, std::vector<double>(a->num_parameters(), 0.0)), input);
  }
}

TEST(Ansatz, EfficientSU2FixedChainHalvesTheProbabilityAlongTheLevels) {
  EfficientSU2Ansatz a(1);
  // Depth 1 with all 39 angles zero, so only the fixed chain acts on level 0.
  const auto p = a.apply(basis(0), std::vector<double>(39, 0.0)).probabilities();
  // Level k keeps 2^−(k+1): 1/2, 1/4 and so on down to 1/4096 at k = 11. Level 12 takes the
  // remaining 2^−12, so the total is 1.
  for (std::size_t k = 0; k < 12; ++k)
    EXPECT_NEAR(p[k], std::ldexp(1.0, -static_cast<int>(k) - 1), 1e-15);
  EXPECT_NEAR(p[12], 1.0 / 4096.0, 1e-15);
}

TEST(Ansatz, EveryKindPreservesTheNormOfAnUnnormalisedInput) {
  const QuantumState input = sample_state();
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    auto a = kind.make(2);
    const QuantumState out = a->apply(input, sample_params(a->num_parameters()));
    // The parameters must actually change the state, or keeping the norm would prove nothing.
    EXPECT_NE(out, input);
    EXPECT_NEAR(norm_squared(out), norm_squared(input), 1e-13);
    // The input is far from unit norm, so an apply that renormalised its output would fail the
    // check above.
    EXPECT_GT(std::abs(norm_squared(out) - 1.0), 0.1);
  }
}

TEST(Ansatz, HardwareEfficientPiReturnsMinusIOnLevelZero) {
  HardwareEfficientAnsatz a(1);
  std::vector<double> p(26, 0.0);
  p[0] = kPi;
  QuantumState expected;
  expected.amplitudes[0] = {0.0, -1.0};
  // In the model below, ry(π) sends (1, 0) on levels (0, 1) to (0, 1). The chain gate rx(π) then
  // sends that to (−i, 0), so all weight returns to level 0 with phase −i.
  expect_near(a.apply(basis(0), p), expected);
}

// A 2 x 2 block on (r, s) applied to `in` with std::complex, as an independent model.
using Block = std::array<std::array<std::complex<double>, 2>, 2>;
// Matrix product x·y, so applying mul(x, y) to a pair acts with y first and x second.
Block mul(const Block& x, const Block& y) {
  Block z{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) z[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j];
  return z;
}
// Replaces only amplitudes r and s by b times the pair (in[r], in[s]); every other level is copied
// unchanged.
QuantumState apply_block(const QuantumState& in, std::size_t r, std::size_t s, const Block& b) {
  const std::complex<double> x(in.amplitudes[r].re, in.amplitudes[r].im);
  const std::complex<double> y(in.amplitudes[s].re, in.amplitudes[s].im);
  const auto nr = b[0][0] * x + b[0][1] * y, ns = b[1][0] * x + b[1][1] * y;
  QuantumState out = in;
  out.amplitudes[r] = {nr.real(), nr.imag()};
  out.amplitudes[s] = {ns.real(), ns.imag()};
  return out;
}
// The real rotation [[cos t/2, −sin t/2], [sin t/2, cos t/2]].
Block ry(double t) {
  return {{{std::cos(t / 2), -std::sin(t / 2)}, {std::sin(t / 2), std::cos(t / 2)}}};
}
// The off-diagonal entries are −i·sin(t/2), so rx(π) maps (0, 1) to (−i, 0).
Block rx(double t) {
  const std::complex<double> c(std::cos(t / 2), 0), s(0, -std::sin(t / 2));
  return {{{c, s}, {s, c}}};
}
// Gives the first level of the pair the phase e^{−it/2} and the second e^{it/2}.
Block rz_pair(double t) { return {{{std::polar(1.0, -t / 2), 0}, {0, std::polar(1.0, t / 2)}}}; }

TEST(Ansatz, HardwareEfficientSingleAnglesMatchTheTwoLevelModel) {
  HardwareEfficientAnsatz a(2);
  const QuantumState input = sample_state();
  const double t = 0.83;
  for (std::size_t layer = 0; layer < 2; ++layer) {
    // Each layer's 26 angles start at base: 0–11 are Y rotations, 12 drives the identity gate,
    // 13–24 are phase pairs and 25 is level 12's own phase.
    const std::size_t base = 26 * layer;
    for (std::size_t i = 0; i < 12; ++i) {
      // The Y rotation on (i, i+1) and the chain gate that reuses its angle.
      std::vector<double> p(52, 0.0);
      p[base + i] = t;
      // mul(rx, ry) applies the Y rotation first and then the chain gate with the same angle.
      expect_near(a.apply(input, p), apply_block(input, i, i + 1, mul(rx(t), ry(t))));
      // The Z phase pair on (i, i+1).
      p.assign(52, 0.0);
      p[base + 13 + i] = t;
      expect_near(a.apply(input, p), apply_block(input, i, i + 1, rz_pair(t)));
    }
    // params[base + 12] drives an identity gate; params[base + 25] phases level 12 alone.
    std::vector<double> p(52, 0.0);
    p[base + 12] = t;
    EXPECT_EQ(a.apply(input, p), input);
    p.assign(52, 0.0);
    p[base + 25] = t;
    QuantumState expected = input;
    // Level 12 alone takes e^{−it/2}, the same phase a pair gives its first level.
    const auto z = std::polar(1.0, -t / 2) *
                   std::complex<double>(input.amplitudes[12].re, input.amplitudes[12].im);
    expected.amplitudes[12] = {z.real(), z.imag()};
    expect_near(a.apply(input, p), expected);
  }
}

TEST(Ansatz, ParametersOfGatesBeyondTheLastLevelHaveNoEffect) {
  const QuantumState input = sample_state();
  HardwareEfficientAnsatz he(2);
  EfficientSU2Ansatz su2(2);
  std::vector<double> p = sample_params(52);
  const QuantumState he_out = he.apply(input, p);
  // Index 12 of each HardwareEfficient layer drives the identity gate, so changing it must leave
  // the output unchanged.
  p[12] = 7.0;
  p[26 + 12] = -3.0;
  EXPECT_EQ(he.apply(input, p), he_out);

  std::vector<double> q = sample_params(78);
  const QuantumState su2_out = su2.apply(input, q);
  // 36–38 and 75–77 (75 = 39 + 36) are the thirteenth triple of SU(2) angles in each layer.
  for (std::size_t k : {36u, 37u, 38u, 75u, 76u, 77u}) q[k] = 1.0 + static_cast<double>(k);
  EXPECT_EQ(su2.apply(input, q), su2_out);
}

// The SU(2) entries as the circuit forms them: the Ry entry times the a phase, then times the c
// phase.
Operator su2_operator(std::size_t j, double a, double b, double c) {
  // Half-angle cos and ±sin of b for the Ry part of the block.
  const Complex cb{std::cos(b * 0.5), 0.0}, msb{-std::sin(b * 0.5), 0.0},
      sb{std::sin(b * 0.5), 0.0};
  // e^{±ia/2}, the a phase and its inverse; the c phase below is built the same way.
  const Complex ea{std::cos(a * 0.5), std::sin(a * 0.5)},
      ea_inv{std::cos(a * 0.5), -std::sin(a * 0.5)};
  const Complex ec{std::cos(c * 0.5), std::sin(c * 0.5)},
      ec_inv{std::cos(c * 0.5), -std::sin(c * 0.5)};
  // Starting from the identity leaves every entry outside the (j, j+1) block as identity.
  Operator m = identity_operator();
  m[entry(j, j)] = cb * ea * ec;
  m[entry(j, j + 1)] = msb * ea * ec_inv;
  m[entry(j + 1, j)] = sb * ea_inv * ec;
  m[entry(j + 1, j + 1)] = cb * ea_inv * ec_inv;
  return m;
}

TEST(Ansatz, EfficientSU2RotationIsPhaseRyPhase) {
  EfficientSU2Ansatz a(1);
  const QuantumState input = sample_state();
  const std::vector<double> zeros(39, 0.0);
  // Three distinct non-zero angles, so exchanging the a and c phases would change the result.
  const double ang_a = 0.7, ang_b = -1.3, ang_c = 2.1;
  const Block model = mul(
      mul(Block{{{std::polar(1.0, ang_a / 2), 0}, {0, std::polar(1.0, -ang_a / 2)}}}, ry(ang_b)),
      Block{{{std::polar(1.0, ang_c / 2), 0}, {0, std::polar(1.0, -ang_c / 2)}}});
  for (std::size_t j = 0; j < 12; ++j) {
    SCOPED_TRACE(j);
    std::vector<double> p = zeros;
    // SU(2) angles come in triples: gate j reads 3j, 3j + 1 and 3j + 2.
    p[3 * j] = ang_a;
    p[3 * j + 1] = ang_b;
    p[3 * j + 2] = ang_c;
    // With every other angle zero the circuit is the fixed chain after this one rotation, and the
    // fixed chain alone is the circuit at zero angles.
    const QuantumState rotated = input.apply_operator(su2_operator(j, ang_a, ang_b, ang_c));
    // Checks that su2_operator agrees with phase(a)·ry(b)·phase(c) built from the 2 × 2 model.
    expect_near(rotated, apply_block(input, j, j + 1, model));
    EXPECT_EQ(a.apply(input, p), a.apply(rotated, zeros));
  }
}

TEST(Ansatz, KorvelanClockPhasesFollowTheConstants) {
  // The constants are 2πk/13, compared with exact equality, so they must be computed by this same
  // expression.
  for (std::size_t k = 0; k < kDim; ++k)
    EXPECT_EQ(kClockConstants[k], (2.0 * kPi * static_cast<double>(k)) / 13.0) << k;

  KorvelanAnsatz a(1, false);
  std::vector<double> p(26, 0.0);
  // Only the clock angle is set, and at 1.0 each level's phase is exactly its constant.
  p[0] = 1.0;
  const QuantumState u = QuantumState::uniform_superposition();
  const QuantumState out = a.apply(u, p);
  for (std::size_t k = 0; k < kDim; ++k) {
    // Every other gate is the identity, so each amplitude is (cos c_k, sin c_k) times u exactly.
    const double uk = u.amplitudes[k].re;
    EXPECT_EQ(out.amplitudes[k],
              (Complex{std::cos(kClockConstants[k]) * uk, std::sin(kClockConstants[k]) * uk}))
        << k;
    // atan2 returns angles in (−π, π]. 2π·6/13 is below π and stays, but 2π·7/13 ≈ 3.38 is above π
    // and wraps to 2π·7/13 − 2π.
    const double wrapped = k <= 6 ? kClockConstants[k] : kClockConstants[k] - 2.0 * kPi;
    EXPECT_NEAR(std::atan2(out.amplitudes[k].im, out.amplitudes[k].re), wrapped, 1e-14) << k;
    // A pure phase leaves each probability unchanged.
    EXPECT_NEAR(out.probabilities()[k], u.probabilities()[k], 1e-16);
  }
}

TEST(Ansatz, KorvelanSingleRotationsMoveOneLevelToAnother) {
  struct Case {
    bool full;
    std::uint64_t depth;
    std::size_t index;
    double angle;
    std::uint64_t from, to;
  };
  // Indices 1–12 are the half-angle ring on (i, i+1 mod 13), which moves a level fully at π. In
  // the ring form, indices 13–25 are the full-angle ring from (0, 1) to (12, 0), which moves fully
  // at π/2. In the all-pairs form, indices 13–90 walk the pairs (i, j) with i < j in order.
  const Case cases[] = {
      {false, 1, 1, kPi, 1, 2},            // half-angle ring, first gate
      {false, 1, 12, kPi, 12, 0},          // the ring wraps
      {false, 1, 25, kPi / 2, 12, 0},      // full-angle ring, last gate
      {false, 1, 13, kPi / 2, 0, 1},       // full-angle ring, first gate
      {true, 1, 13, kPi / 2, 0, 1},        // first pair
      {true, 1, 24, kPi / 2, 0, 12},       // pair (0, 12)
      {true, 1, 25, kPi / 2, 1, 2},        // pair (1, 2)
      {true, 1, 90, kPi / 2, 11, 12},      // the last pair
      {false, 2, 26 + 13, kPi / 2, 0, 1},  // second layer
      {true, 2, 91 + 24, kPi / 2, 0, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "full " << c.full << " index " << c.index);
    KorvelanAnsatz a(c.depth, c.full);
    std::vector<double> p(a.num_parameters(), 0.0);
    p[c.index] = c.angle;
    QuantumState expected;
    // A full transfer lands on the target level with phase −i, as rx(π) does in the two-level
    // model.
    expected.amplitudes[c.to] = {0.0, -1.0};
    expect_near(a.apply(basis(c.from), p), expected);
  }
  // No half-angle gate on (0, 1): params[1] leaves level 0 alone.
  KorvelanAnsatz a(1, false);
  std::vector<double> p(26, 0.0);
  p[1] = kPi;
  EXPECT_EQ(a.apply(basis(0), p), basis(0));
}

TEST(Ansatz, KorvelanAllPairsTouchesEachPairOnce) {
  KorvelanAnsatz a(1, true);
  std::size_t r = 0;
  for (std::uint64_t i = 0; i < 12; ++i) {
    for (std::uint64_t j = i + 1; j < 13; ++j, ++r) {
      std::vector<double> p(91, 0.0);
      // r counts pairs in the order (0,1), (0,2) … (0,12), (1,2) and onward, so pair r's angle is
      // at index 13 + r.
      p[13 + r] = kPi / 2;
      QuantumState expected;
      expected.amplitudes[j] = {0.0, -1.0};
      // From level i the pair's gate sends everything to j; later pairs (i', j') with i' > i or
      // j' > j act on zero amplitudes or identity gates only.
      expect_near(a.apply(basis(i), p), expected);
    }
  }
  // 12 + 11 + … + 1 = 78 pairs, which are the 91 − 13 all-pairs angles.
  EXPECT_EQ(r, 78u);
}

}  // namespace
}  // namespace kvd
