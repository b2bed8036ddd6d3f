// The first-order QAOA layers: the operator I - i x M and the state a sequence of layer pairs
// makes, shared by the QAOA cost function and the run's final state.
#pragma once

#include <cstdint>
#include <span>

#include "quantum/operator.hpp"
#include "quantum/state.hpp"

namespace kvd {

// The first-order layer I - i x M: entry (r, c) is (delta_rc + x Im M_rc, -x Re M_rc).
Operator first_order_evolution(const Operator& m, double x);

// The state that p first-order QAOA layer pairs make of `initial`: for l = 0 .. p - 1,
// psi <- (I - i gamma_l C) psi, then psi <- (I - i beta_l B) psi, with the gammas params[0 .. p)
// and the betas params[p .. 2p). Not normalised.
QuantumState qaoa_state(const Operator& cost, const Operator& mixer, std::span<const double> params,
                        std::uint64_t depth, const QuantumState& initial);

}  // namespace kvd
