// Complex numbers and the fixed-size 13-level storage every computation moves.
#pragma once

#include <array>
#include <cstddef>

namespace kvd {

// The register's dimension: one level per graph node.
inline constexpr std::size_t kDim = 13;

// A complex number with the plain product (ac - bd, ad + bc); std::complex's product differs in
// its handling of infinities and calls a helper.
struct Complex {
  double re = 0.0;
  double im = 0.0;

  friend constexpr bool operator==(const Complex&, const Complex&) = default;
};

constexpr Complex operator+(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
constexpr Complex operator-(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
constexpr Complex operator*(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
constexpr Complex conj(Complex a) { return {a.re, -a.im}; }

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
