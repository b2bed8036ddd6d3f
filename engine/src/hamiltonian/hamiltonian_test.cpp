/*
 * Tests the Hamiltonian on the standard graph, where coupling 1 and zero on-site terms give H =
 * -L. That spectrum is -13 twelve times and 0 once, with the uniform eigenvector, so U(t) has a
 * closed form to compare against. Further tests pin the fast projector path's exact operation
 * order against the complex sum. They also cover the cap of 13 eigenpairs, NaN propagation,
 * parameter scaling, and the failures for NaN parameters and an empty eigenvector list.
 */
#include "hamiltonian/hamiltonian.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "platform/failure.hpp"

namespace kvd {
namespace {

constexpr double kTol = 1e-12;

Hamiltonian standard() { return Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()); }

// sum_k conj(A(k, r)) B(k, c): the (r, c) entry of A^H B.
Complex adjoint_product(const Operator& a, const Operator& b, std::size_t r, std::size_t c) {
  Complex s{};
  for (std::size_t k = 0; k < kDim; ++k) s = s + conj(a[entry(k, r)]) * b[entry(k, c)];
  return s;
}

TEST(Hamiltonian, StandardGraphMatrixAndSpectrum) {
  const Hamiltonian h = standard();
  // -L of the complete graph has -12 on the diagonal and +1 elsewhere.
  for (std::size_t c = 0; c < kDim; ++c)
    for (std::size_t r = 0; r < kDim; ++r) EXPECT_EQ(h.matrix[entry(r, c)], r == c ? -12.0 : 1.0);
  for (std::size_t k = 0; k < 12; ++k) EXPECT_NEAR(h.eigenvalues[k], -13.0, kTol) << k;
  EXPECT_NEAR(h.eigenvalues[12], 0.0, kTol);
  for (std::size_t k = 1; k < kDim; ++k) EXPECT_LE(h.eigenvalues[k - 1], h.eigenvalues[k]);

  ASSERT_EQ(h.eigenvectors.size(), 13u);
  const auto& top = h.eigenvectors[12].amplitudes;
  // The solver may return the uniform eigenvector with either sign, so the expected sign is read
  // from its first entry.
  const double sign = top[0].re > 0 ? 1.0 : -1.0;
  for (const Complex& a : top) {
    EXPECT_NEAR(a.re, sign / std::sqrt(13.0), kTol);
    EXPECT_EQ(a.im, 0.0);
  }
  // Orthonormal, with zero imaginary parts, and each an eigenvector of the matrix.
  const Operator hm = to_operator(h.matrix);
  for (std::size_t i = 0; i < kDim; ++i) {
    const QuantumState& vi = h.eigenvectors[i];
    for (const Complex& a : vi.amplitudes) EXPECT_EQ(a.im, 0.0);
    for (std::size_t j = 0; j < kDim; ++j) {
      double dot = 0.0;
      for (std::size_t r = 0; r < kDim; ++r) dot += vi.amplitudes[r].re * h.eigenvectors[j].amplitudes[r].re;
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, kTol);
    }
    // H v must equal E v entry by entry. The looser 1e-11 allows for the rounding of a 13-term
    // product.
    const QuantumState hv = vi.apply_operator(hm);
    for (std::size_t r = 0; r < kDim; ++r)
      EXPECT_NEAR(hv.amplitudes[r].re, h.eigenvalues[i] * vi.amplitudes[r].re, 1e-11);
  }
  // ground_state is a copy of eigenvectors[0], the lowest eigenvalue's vector.
  EXPECT_EQ(h.ground_state(), h.eigenvectors[0]);
}

TEST(Hamiltonian, EvolutionAtZeroIsIdentity) {
  // At t = 0 every phase is cos 0 + i sin 0 = 1, so U is the sum of all projectors, the identity
  // up to rounding.
  const Operator u = standard().evolution_operator(0.0);
  for (std::size_t c = 0; c < kDim; ++c)
    for (std::size_t r = 0; r < kDim; ++r) {
      EXPECT_NEAR(u[entry(r, c)].re, r == c ? 1.0 : 0.0, kTol);
      EXPECT_EQ(u[entry(r, c)].im, 0.0);  // sin(0) = 0 and real eigenvectors
    }
}

TEST(Hamiltonian, EvolutionMatchesClosedFormAndIsUnitary) {
  const Hamiltonian h = standard();
  for (double t : {0.05, 0.3, 1.0, 2.7, -1.9, 10.0}) {
    const Operator u = h.evolution_operator(t);
    const Operator back = h.evolution_operator(-t);
    // Eigenvalues -13 and 0 give phases e^(13it) and 1, so only cos 13t and sin 13t appear.
    const double c13 = std::cos(13.0 * t), s13 = std::sin(13.0 * t);
    for (std::size_t c = 0; c < kDim; ++c) {
      for (std::size_t r = 0; r < kDim; ++r) {
        // 1/13 + (delta - 1/13) e^(13 i t)
        const double d = (r == c ? 1.0 : 0.0) - 1.0 / 13.0;
        EXPECT_NEAR(u[entry(r, c)].re, 1.0 / 13.0 + d * c13, kTol) << t;
        EXPECT_NEAR(u[entry(r, c)].im, d * s13, kTol) << t;
        const Complex uhu = adjoint_product(u, u, r, c);
        EXPECT_NEAR(uhu.re, r == c ? 1.0 : 0.0, kTol);
        EXPECT_NEAR(uhu.im, 0.0, kTol);
        // U(-t) = U(t)^H
        EXPECT_NEAR(back[entry(r, c)].re, u[entry(c, r)].re, kTol);
        EXPECT_NEAR(back[entry(r, c)].im, -u[entry(c, r)].im, kTol);
      }
    }
  }
}

TEST(Hamiltonian, WalkReturnsAfterOnePeriod) {
  const Hamiltonian h = standard();
  for (std::uint64_t i : {0u, 5u, 12u}) {
    const QuantumState start = QuantumState::basis_state(i).value();
    for (double t : {0.4, 1.3, 2.0 * std::numbers::pi / 13.0}) {
      const auto p = start.apply_operator(h.evolution_operator(t)).probabilities();
      for (std::size_t k = 0; k < kDim; ++k) {
        // From basis state i, the amplitude at i is 1/13 + (12/13) e^(13it), with squared modulus
        // (1 + 144 + 24 cos 13t) / 169. Elsewhere it is (1 - e^(13it)) / 13, giving (2 - 2 cos
        // 13t) / 169. At t = 2π/13 these are 1 and 0.
        const double expect = k == i ? (145.0 + 24.0 * std::cos(13.0 * t)) / 169.0
                                     : (2.0 - 2.0 * std::cos(13.0 * t)) / 169.0;
        EXPECT_NEAR(p[k], expect, kTol) << i << " " << t << " " << k;
      }
    }
  }
}

// A direct transcription of the sum, to pin the operation order bit for bit.
TEST(Hamiltonian, EvolutionOperatorOperationOrder) {
  HamiltonianParams params;
  // Unequal on-site terms move H away from -L, so the check does not rest on the degenerate
  // standard spectrum.
  for (std::size_t k = 0; k < kDim; ++k) params.on_site[k] = 0.37 * double(k) - 1.1;
  const Hamiltonian h = Hamiltonian::make(KorvelanGraph::make(), params);
  ASSERT_EQ(h.real_projectors.size(), kDim);  // the fast path is the one compared below
  for (double t : {0.7, -3.1, 123.456}) {
    Operator expect{};
    for (std::size_t k = 0; k < kDim; ++k) {
      const double theta = (-h.eigenvalues[k]) * t;
      const double c = std::cos(theta), s = std::sin(theta);
      const auto& v = h.eigenvectors[k].amplitudes;
      for (std::size_t r = 0; r < kDim; ++r)
        for (std::size_t cc = 0; cc < kDim; ++cc) {
          // p is v[r] times conj(v[cc]) written out, and q multiplies it by c + i s, in the same
          // order as projector and add_phased.
          const Complex p = {v[r].re * v[cc].re - v[r].im * (-v[cc].im),
                             v[r].re * (-v[cc].im) + v[r].im * v[cc].re};
          const Complex q = {p.re * c - p.im * s, p.im * c + p.re * s};
          expect[entry(r, cc)] = {expect[entry(r, cc)].re + q.re, expect[entry(r, cc)].im + q.im};
        }
    }
    const Operator u = h.evolution_operator(t);
    EXPECT_EQ(u, expect) << t;
    // Equal entries may differ only in the sign of a zero, which no probability can show: the
    // walk's probabilities are the same to the bit.
    for (const QuantumState& start :
         {QuantumState::basis_state(0).value(), QuantumState::uniform_superposition(),
          QuantumState::from_amplitudes(std::vector<Complex>{{0.6, 0}, {0, 0.8}, {}, {}, {}, {}, {},
                                                             {}, {}, {}, {}, {}, {}},
                                        false)
              .value()}) {
      const auto got = start.apply_operator(u).probabilities();
      const auto want = start.apply_operator(expect).probabilities();
      EXPECT_EQ(std::memcmp(got.data(), want.data(), sizeof got), 0) << t;
    }
    // Without the cached projectors the complex products are formed afresh, to the same values.
    Hamiltonian bare = h;
    // With no cached triangles, the size check against count (13 here) fails and
    // evolution_operator takes the complex path.
    bare.real_projectors.clear();
    EXPECT_EQ(bare.evolution_operator(t), expect) << t;
  }
}

TEST(Hamiltonian, UsesAtMostThirteenStoredEigenpairs) {
  const Hamiltonian h = standard();
  Hamiltonian more = h;
  // count is min(13, size), so the fourteenth eigenvector is ignored and the result is identical.
  more.eigenvectors.push_back(QuantumState::basis_state(3).value());
  EXPECT_EQ(more.evolution_operator(0.8), h.evolution_operator(0.8));

  Hamiltonian one = h;
  // With one eigenpair, count is 1 and the cached triangles still suffice. U is then just P_0 (c +
  // i s), with theta = 13 * 0.8 from eigenvalue -13.
  one.eigenvectors.resize(1);
  const Operator u = one.evolution_operator(0.8);
  const auto& v = h.eigenvectors[0].amplitudes;
  const double c = std::cos(13.0 * 0.8), s = std::sin(13.0 * 0.8);
  for (std::size_t col = 0; col < kDim; ++col)
    for (std::size_t r = 0; r < kDim; ++r) {
      EXPECT_NEAR(u[entry(r, col)].re, v[r].re * v[col].re * c, kTol);
      EXPECT_NEAR(u[entry(r, col)].im, v[r].re * v[col].re * s, kTol);
    }
}

TEST(Hamiltonian, NonFiniteTimeGivesNaNEntries) {
  // A NaN time makes every cos and sin NaN. Multiplying even a zero projector entry by NaN gives
  // NaN, so no entry escapes.
  const Operator u = standard().evolution_operator(std::numeric_limits<double>::quiet_NaN());
  for (const Complex& z : u) EXPECT_TRUE(std::isnan(z.re) && std::isnan(z.im));
}

TEST(Hamiltonian, CouplingScalesAndOnSiteShifts) {
  const Hamiltonian base = standard();
  HamiltonianParams doubled;
  doubled.coupling = 2.0;
  const Hamiltonian h2 = Hamiltonian::make(KorvelanGraph::make(), doubled);
  HamiltonianParams shifted;
  shifted.on_site.fill(0.75);
  const Hamiltonian hs = Hamiltonian::make(KorvelanGraph::make(), shifted);
  for (std::size_t k = 0; k < kDim; ++k) {
    // Coupling 2 doubles -L and its spectrum. A constant on-site 0.75 adds 0.75 I, shifting each
    // eigenvalue by 0.75 and leaving the eigenvectors.
    EXPECT_NEAR(h2.eigenvalues[k], 2.0 * base.eigenvalues[k], kTol);
    EXPECT_NEAR(hs.eigenvalues[k], base.eigenvalues[k] + 0.75, kTol);
    EXPECT_EQ(hs.matrix[entry(k, k)], -12.0 + 0.75);
  }
  EXPECT_EQ(h2.matrix[entry(0, 0)], -24.0);
  EXPECT_EQ(h2.matrix[entry(0, 1)], 2.0);
  // The shift leaves the eigenspaces alone: the top eigenvector is still the uniform one.
  for (const Complex& a : hs.eigenvectors[12].amplitudes)
    EXPECT_NEAR(std::abs(a.re), 1.0 / std::sqrt(13.0), kTol);
}

TEST(Hamiltonian, NaNParameterIsTheMissingValueFailure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  HamiltonianParams bad_coupling;
  bad_coupling.coupling = nan;
  HamiltonianParams bad_site;
  bad_site.on_site[4] = nan;
  // A NaN in either place ends up in H. The test expects it to reach the eigenvalues, where the
  // sort's ordered_less raises the missing-value failure.
  for (const HamiltonianParams& p : {bad_coupling, bad_site}) {
    try {
      (void)Hamiltonian::make(KorvelanGraph::make(), p);
      FAIL() << "a NaN parameter built a Hamiltonian";
    } catch (const InternalFailure& f) {
      EXPECT_EQ(f.text(), kMissingValueText);
    }
  }
}

TEST(Hamiltonian, GroundStateOfEmptyHamiltonianFails) {
  // A default Hamiltonian has no eigenvectors, so check_index(0, 0) fails.
  const Hamiltonian empty;
  try {
    (void)empty.ground_state();
    FAIL() << "ground_state read past an empty eigenvector list";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "index 0 is out of range for length 0");
  }
}

}  // namespace
}  // namespace kvd
