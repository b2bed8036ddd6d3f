/*
 * Builds the first-order layer I - i x M entry by entry and applies alternating cost and mixer
 * layers to a state. The QAOA cost function and a run's final state both come from qaoa_state.
 */
#include "vqa/qaoa_layers.hpp"

#include <cstddef>

namespace kvd {

Operator first_order_evolution(const Operator& m, double x) {
  Operator out;
  for (std::size_t c = 0; c < kDim; ++c) {
    for (std::size_t r = 0; r < kDim; ++r) {
      const Complex a = m[entry(r, c)];
      const double delta = r == c ? 1.0 : 0.0;
      // -i x (re + i im) = x im - i x re, so the real part gains x Im a and the imaginary part is
      // -x Re a.
      out[entry(r, c)] = {delta + x * a.im, -(x * a.re)};
    }
  }
  return out;
}

QuantumState qaoa_state(const Operator& cost, const Operator& mixer, std::span<const double> params,
                        std::uint64_t depth, const QuantumState& initial) {
  QuantumState psi = initial;
  // Each pass reads gamma l from params[l] and beta l from params[depth + l], so params needs at
  // least 2 * depth values.
  for (std::uint64_t l = 0; l < depth; ++l) {
    psi = psi.apply_operator(first_order_evolution(cost, params[l]));
    psi = psi.apply_operator(first_order_evolution(mixer, params[depth + l]));
  }
  return psi;
}

}  // namespace kvd
