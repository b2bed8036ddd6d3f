/*
 * Checks StateError texts and QuantumState bit for bit: length checks, when normalisation happens
 * and how it divides, zero and non-finite norms, and the exact summation orders of apply_operator
 * and expectation_value, including inputs where another order would change the last bit. raw_state
 * builds states with normalisation off so each case controls the amplitudes exactly, and
 * maxcut_operator supplies a matrix whose products are pure rounding residue.
 */
#include "quantum/state.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kvd {
namespace {

// The array already has kDim entries and normalisation is off, so the amplitudes come back
// unchanged; value() throws if construction ever reports an error.
QuantumState raw_state(const std::array<Complex, kDim>& amplitudes) {
  return QuantumState::from_amplitudes(amplitudes, false).value();
}

// The MaxCut cost matrix of the standard graph: -6 on the diagonal, 0.5 elsewhere.
Operator maxcut_operator() {
  // op[entry(r, c)] addresses row r, column c; each row holds one -6 and twelve 0.5, so with equal
  // amplitudes every row sums to exactly 0 in exact arithmetic.
  Operator op{};
  for (std::size_t c = 0; c < kDim; ++c)
    for (std::size_t r = 0; r < kDim; ++r) op[entry(r, c)] = {r == c ? -6.0 : 0.5, 0.0};
  return op;
}

TEST(StateError, DisplayAndDebugForms) {
  const StateError mismatch = StateError::dimension_mismatch(13, 14);
  EXPECT_EQ(display_text(mismatch), "expected 13 amplitudes, got 14");
  EXPECT_EQ(debug_form(mismatch), "DimensionMismatch { expected: 13, actual: 14 }");
  EXPECT_EQ(display_text(StateError::zero_norm()), "state has zero norm and cannot be measured");
  EXPECT_EQ(debug_form(StateError::zero_norm()), "ZeroNorm");
}

TEST(QuantumState, WrongAmplitudeCountIsDimensionMismatch) {
  // Counts 0, 12 and 14 fail the same way with and without normalisation, so the length check is
  // made before any normalising.
  for (std::size_t count : {0u, 12u, 14u}) {
    const std::vector<Complex> amplitudes(count, Complex{1.0, 0.0});
    for (bool normalize : {false, true}) {
      const auto result = QuantumState::from_amplitudes(amplitudes, normalize);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), StateError::dimension_mismatch(13, count));
    }
    const auto from_vec = QuantumState::from_vec(amplitudes);
    ASSERT_FALSE(from_vec.has_value());
    EXPECT_EQ(display_text(from_vec.error()), std::format("expected 13 amplitudes, got {}", count));
  }
}

TEST(QuantumState, WithoutNormalisationAmplitudesStayAsGiven) {
  std::array<Complex, kDim> amplitudes;
  for (std::size_t k = 0; k < kDim; ++k) amplitudes[k] = {3.5 * double(k), -0.25 * double(k)};
  EXPECT_EQ(raw_state(amplitudes).amplitudes, amplitudes);
}

TEST(QuantumState, ZeroNormNormalisesToBasisZero) {
  const QuantumState zero0 = QuantumState::basis_state(0).value();
  // A zero vector normalises to |0> instead of failing with ZeroNorm.
  EXPECT_EQ(QuantumState::from_amplitudes(std::vector<Complex>(13), true).value(), zero0);
  EXPECT_EQ(QuantumState::from_vec(std::vector<Complex>(13)).value(), zero0);
  QuantumState negative_zeros = raw_state({});
  // -0.0 == 0.0 compares equal, so only the signbit check shows the result is the positive-zero
  // basis state.
  for (Complex& a : negative_zeros.amplitudes) a = {-0.0, -0.0};
  negative_zeros.normalize();
  EXPECT_EQ(negative_zeros, zero0);
  EXPECT_FALSE(std::signbit(negative_zeros.amplitudes[1].re));
}

TEST(QuantumState, NormalisationDividesByTheNorm) {
  std::vector<Complex> amplitudes(13);
  amplitudes[0] = {3.0, 0.0};
  amplitudes[1] = {0.0, 4.0};
  const QuantumState s = QuantumState::from_vec(amplitudes).value();
  // 3 and 4i have norm 5, giving 0.6 and 0.8i.
  EXPECT_EQ(s.amplitudes[0], (Complex{0.6, 0.0}));
  EXPECT_EQ(s.amplitudes[1], (Complex{0.0, 0.8}));
  EXPECT_EQ(s.amplitudes[2], (Complex{0.0, 0.0}));

  // Values for which dividing by n and multiplying by 1/n differ in the last bit.
  std::array<Complex, kDim> v;
  // n2 is accumulated in node order from 0.0, each term re*re plus the zero imaginary square,
  // which is the order normalize is required to match here.
  double n2 = 0.0;
  for (std::size_t k = 0; k < kDim; ++k) {
    v[k] = {0.1 * double(k + 1), 0.0};
    n2 = n2 + (v[k].re * v[k].re + 0.0);
  }
  const double n = std::sqrt(n2);
  QuantumState t = raw_state(v);
  t.normalize();
  int differs_from_reciprocal = 0;
  for (std::size_t k = 0; k < kDim; ++k) {
    EXPECT_EQ(t.amplitudes[k].re, v[k].re / n) << k;
    differs_from_reciprocal += t.amplitudes[k].re != v[k].re * (1.0 / n);
  }
  // At least one level must differ from the reciprocal product, so the check above really tells
  // division from multiplication by 1/n.
  EXPECT_GT(differs_from_reciprocal, 0);
}

TEST(QuantumState, NonFiniteNormsDivideThrough) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::array<Complex, kDim> a{};
  a[0] = {1.0, 0.0};
  // A NaN amplitude makes the norm NaN, and dividing by it turns every part, exact zeros included,
  // into NaN.
  a[3] = {nan, 0.0};
  QuantumState s = raw_state(a);
  s.normalize();
  for (const Complex& c : s.amplitudes) EXPECT_TRUE(std::isnan(c.re) && std::isnan(c.im));

  // An infinite amplitude gives an infinite norm: finite values divide to 0, inf / inf is NaN, and
  // 2 / inf stays 0.
  a[3] = {inf, 2.0};
  QuantumState t = raw_state(a);
  t.normalize();
  EXPECT_EQ(t.amplitudes[0], (Complex{0.0, 0.0}));
  EXPECT_TRUE(std::isnan(t.amplitudes[3].re));
  EXPECT_EQ(t.amplitudes[3].im, 0.0);
}

TEST(QuantumState, BasisStates) {
  const QuantumState s = QuantumState::basis_state(12).value();
  for (std::size_t k = 0; k < kDim; ++k)
    EXPECT_EQ(s.amplitudes[k], (Complex{k == 12 ? 1.0 : 0.0, 0.0}));
  // Index 13 is out of range and is reported with actual 14, one past the index.
  const auto bad = QuantumState::basis_state(13);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(debug_form(bad.error()), "DimensionMismatch { expected: 13, actual: 14 }");
}

TEST(QuantumState, UniformSuperposition) {
  // The stored amplitude is squared as is, and the 13 probabilities add to one bit below 1,
  // showing no renormalisation.
  const QuantumState u = QuantumState::uniform_superposition();
  double sum = 0.0;
  for (std::size_t k = 0; k < kDim; ++k) {
    EXPECT_EQ(u.amplitudes[k], (Complex{0.2773500981126146, 0.0}));
    EXPECT_EQ(u.probabilities()[k], 0.07692307692307693);
    sum += u.probabilities()[k];
  }
  EXPECT_EQ(sum, 0.9999999999999998);  // not renormalised
}

TEST(QuantumState, ProbabilitiesAreNotRenormalised) {
  std::array<Complex, kDim> a{};
  // 3+4i gives 9+16 = 25 and -2i gives 4; values above 1 stay as they are.
  a[2] = {3.0, 4.0};
  a[5] = {0.0, -2.0};
  const auto p = raw_state(a).probabilities();
  EXPECT_EQ(p[2], 25.0);
  EXPECT_EQ(p[5], 4.0);
  EXPECT_EQ(p[0], 0.0);
}

TEST(QuantumState, ApplyOperatorSumsEachRowInColumnOrder) {
  std::array<Complex, kDim> ones;
  ones.fill({1.0, 0.0});
  Operator op{};
  // (((1e16 + 1) + 1) - 1e16) is 0 in column order; the exact sum is 2.
  op[entry(0, 0)] = {1e16, 0.0};
  op[entry(0, 1)] = {1.0, 0.0};
  op[entry(0, 2)] = {1.0, 0.0};
  op[entry(0, 3)] = {-1e16, 0.0};
  // Row 1 in the imaginary part, with complex products: (i)(1) = i.
  op[entry(1, 0)] = {0.0, 1e16};
  op[entry(1, 5)] = {0.0, 1.0};
  op[entry(1, 12)] = {0.0, -1e16};
  // With all-ones input each output level is the plain row sum, so row 0 exposes the column order
  // and row 1 checks the same through the imaginary part of each complex product.
  const QuantumState out = raw_state(ones).apply_operator(op);
  EXPECT_EQ(out.amplitudes[0], (Complex{0.0, 0.0}));
  EXPECT_EQ(out.amplitudes[1], (Complex{0.0, 0.0}));

  // The sum starts from the column-0 product, not from +0: all products -0 keep the sign.
  Operator minus{};
  // A zero state times -1 gives real parts (-1)(+0) - (0)(0) = -0, which a sum started at +0 would
  // turn into +0.
  minus.fill({-1.0, 0.0});
  const QuantumState z = raw_state({}).apply_operator(minus);
  for (const Complex& c : z.amplitudes) EXPECT_TRUE(std::signbit(c.re));

  // A general complex product against a direct transcription.
  std::array<Complex, kDim> psi;
  for (std::size_t k = 0; k < kDim; ++k) psi[k] = {std::sin(double(k) + 0.3), std::cos(2.0 * double(k))};
  Operator m;
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = {std::cos(0.7 * double(i)), std::sin(1.3 * double(i))};
  const QuantumState got = raw_state(psi).apply_operator(m);
  for (std::size_t r = 0; r < kDim; ++r) {
    // mul spells out the complex product in the form and operand order apply_operator must
    // reproduce bit for bit.
    const auto mul = [](Complex a, Complex b) {
      return Complex{a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
    };
    Complex acc = mul(m[entry(r, 0)], psi[0]);
    for (std::size_t c = 1; c < kDim; ++c) {
      const Complex p = mul(m[entry(r, c)], psi[c]);
      acc = {acc.re + p.re, acc.im + p.im};
    }
    EXPECT_EQ(got.amplitudes[r], acc) << r;
  }
}

TEST(QuantumState, MaxCutExpectationUsesTheFixedOrder) {
  const QuantumState u = QuantumState::uniform_superposition();
  const Operator op = maxcut_operator();
  // Because each row cancels exactly, the outputs hold only positive rounding residue of order
  // 1e-16 with zero imaginary parts.
  const QuantumState b = u.apply_operator(op);
  for (const Complex& c : b.amplitudes) {
    EXPECT_GE(c.re, 2.220446049250313e-16);
    EXPECT_LE(c.re, 4.440892098500626e-16);
    EXPECT_EQ(c.im, 0.0);
  }
  const Complex e = u.expectation_value(op);
  EXPECT_EQ(e.re, 1.077721626823348e-15);
  EXPECT_EQ(e.im, 0.0);

  // A plain left-to-right sum of the same terms lands one bit away.
  double plain = 0.0;
  for (std::size_t k = 0; k < kDim; ++k)
    plain = plain + (u.amplitudes[k].re * b.amplitudes[k].re + u.amplitudes[k].im * b.amplitudes[k].im);
  EXPECT_EQ(plain, 1.0777216268233482e-15);
  EXPECT_NE(plain, e.re);
}

// (1+i) contributes 2 and 2i contributes 4, so <psi|I|psi> is 6 with no division by the squared
// norm.
TEST(QuantumState, ExpectationOfIdentityIsTheSquaredNorm) {
  std::array<Complex, kDim> a{};
  a[0] = {1.0, 1.0};
  a[7] = {0.0, 2.0};
  const Complex e = raw_state(a).expectation_value(identity_operator());
  EXPECT_EQ(e, (Complex{6.0, 0.0}));
}

TEST(QuantumState, ExpectationImaginaryPartIsConjugateFirst) {
  // <e0| (i|0><1|) |psi> with psi = |0> + |1>: conj(1) * i = i.
  std::array<Complex, kDim> a{};
  a[0] = {1.0, 0.0};
  a[1] = {1.0, 0.0};
  Operator op{};
  op[entry(0, 1)] = {0.0, 1.0};
  EXPECT_EQ(raw_state(a).expectation_value(op), (Complex{0.0, 1.0}));
  // With psi = i|0> + |1>: b_0 = i, conj(i) * i = 1.
  a[0] = {0.0, 1.0};
  EXPECT_EQ(raw_state(a).expectation_value(op), (Complex{1.0, 0.0}));
}

TEST(QuantumState, RandomStates) {
  // Equal seeds must give equal states, different seeds and two unseeded draws different ones;
  // each state has norm 1 within 1e-14 and a nonzero imaginary part at level 0.
  const QuantumState a = QuantumState::random(42);
  EXPECT_EQ(QuantumState::random(42), a);
  EXPECT_NE(QuantumState::random(43), a);
  const QuantumState b = QuantumState::random(std::nullopt);
  const QuantumState c = QuantumState::random(std::nullopt);
  EXPECT_NE(b, c);
  for (const QuantumState& s : {a, b, c}) {
    double n2 = 0.0;
    for (double p : s.probabilities()) n2 += p;
    EXPECT_NEAR(n2, 1.0, 1e-14);
    EXPECT_NE(s.amplitudes[0].im, 0.0);  // imaginary parts are drawn too
  }
}

}  // namespace
}  // namespace kvd
