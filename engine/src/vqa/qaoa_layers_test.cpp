/*
 * Checks first_order_evolution entry by entry against delta + x Im M - i x Re M for a patterned
 * complex matrix. Also checks that qaoa_state applies cost and mixer layers alternately, reading
 * all gammas before the betas.
 */
#include "vqa/qaoa_layers.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kvd {
namespace {

TEST(FirstOrderEvolution, IsIdentityMinusIXM) {
  Operator m;
  for (std::size_t i = 0; i < m.size(); ++i)
    m[i] = {0.25 * static_cast<double>(i % 7) - 0.5, 0.125 * static_cast<double>(i % 5) - 0.25};
  const double x = 0.37;
  const Operator out = first_order_evolution(m, x);
  for (std::size_t c = 0; c < kDim; ++c) {
    for (std::size_t r = 0; r < kDim; ++r) {
      const Complex a = m[entry(r, c)];
      const Complex expected{(r == c ? 1.0 : 0.0) + x * a.im, -x * a.re};
      EXPECT_EQ(out[entry(r, c)], expected) << r << "," << c;
    }
  }
  // At x = 0 the layer is exactly the identity.
  EXPECT_EQ(first_order_evolution(m, 0.0), identity_operator());
}

TEST(QaoaState, AlternatesCostAndMixerLayersGammasFirst) {
  Operator c, b;
  for (std::size_t i = 0; i < c.size(); ++i) {
    c[i] = {0.1 * static_cast<double>(i % 11) - 0.4, 0.0};
    b[i] = {0.0, 0.05 * static_cast<double>(i % 3)};
  }
  QuantumState initial;
  for (std::size_t k = 0; k < kDim; ++k) initial.amplitudes[k] = {0.2 + 0.01 * k, -0.03 * k};
  const std::vector<double> p = {0.3, -0.7, 0.45, 1.1};  // gamma 0, gamma 1, beta 0, beta 1
  QuantumState psi = initial;
  psi = psi.apply_operator(first_order_evolution(c, 0.3));
  psi = psi.apply_operator(first_order_evolution(b, 0.45));
  psi = psi.apply_operator(first_order_evolution(c, -0.7));
  psi = psi.apply_operator(first_order_evolution(b, 1.1));
  // Depth 2 uses p[0] and p[2] for the first pair, then p[1] and p[3].
  EXPECT_EQ(qaoa_state(c, b, p, 2, initial), psi);
  // Depth 0 reads no angles and returns the initial state.
  EXPECT_EQ(qaoa_state(c, b, {}, 0, initial), initial);
}

}  // namespace
}  // namespace kvd
