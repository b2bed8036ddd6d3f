// The 13-level register's dimension and its dense operators.
#pragma once

#include <array>
#include <cstddef>

#include "platform/complex.hpp"

namespace kvd {

// The register's dimension: one level per graph node.
inline constexpr std::size_t kDim = 13;

// A dense 13 x 13 complex matrix, column-major: entry (r, c) is at c * 13 + r.
using Operator = std::array<Complex, kDim * kDim>;
// A dense 13 x 13 real matrix, column-major.
using RealMatrix = std::array<double, kDim * kDim>;

constexpr std::size_t entry(std::size_t row, std::size_t col) { return col * kDim + row; }

constexpr Operator identity_operator() {
  Operator m{};
  for (std::size_t k = 0; k < kDim; ++k) m[entry(k, k)] = {1.0, 0.0};
  return m;
}

// A real matrix as a complex operator with zero imaginary parts.
constexpr Operator to_operator(const RealMatrix& m) {
  Operator out{};
  for (std::size_t i = 0; i < m.size(); ++i) out[i] = {m[i], 0.0};
  return out;
}

}  // namespace kvd
