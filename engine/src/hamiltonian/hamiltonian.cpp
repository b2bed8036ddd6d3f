#include "hamiltonian/hamiltonian.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstddef>

#include <Eigen/Eigenvalues>

#include "platform/multiversioning.hpp"
#include "platform/failure.hpp"

namespace kvd {
namespace {

using EigenMatrix = Eigen::Matrix<double, kDim, kDim>;

// a < b as an ordered comparison; meeting a NaN is the missing-value failure.
bool ordered_less(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) fail_missing_value();
  return a < b;
}

// P(r, c) = v[r] conj(v[c]): the row entry unconjugated, the column entry conjugated.
Operator projector(const QuantumState& vector) {
  const auto& v = vector.amplitudes;
  Operator p;
  for (std::size_t col = 0; col < kDim; ++col) {
    const Complex w = conj(v[col]);
    for (std::size_t r = 0; r < kDim; ++r) p[entry(r, col)] = v[r] * w;
  }
  return p;
}

// U += P (c + i s), entry by entry.
void add_phased(Operator& u, const Operator& p, double c, double s) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    const Complex q = {p[i].re * c - p[i].im * s, p[i].im * c + p[i].re * s};
    u[i] = u[i] + q;
  }
}

constexpr std::size_t kTriangle = kDim * (kDim + 1) / 2;
using Triangle = std::array<double, kTriangle>;

// U = sum_k P_k (c_k + i s_k) for real, symmetric projectors. Their imaginary parts are zeros, so
// P.im c and P.im s are zeros, and adding a zero changes a sum at most in the sign of a zero
// result: U equals the complex form entry by entry (and every probability taken from it is the
// same to the bit). U is then symmetric too, so only its upper triangle is summed, its real and
// imaginary parts in separate arrays, which vectorise fully. No FMA in either clone, so both give
// the same bits.
KVD_AVX2_CLONES
void sum_phased_real(Triangle& re, Triangle& im, const Triangle* p, const double* c,
                     const double* s, std::size_t count) {
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t i = 0; i < kTriangle; ++i) {
      re[i] = re[i] + p[k][i] * c[k];
      im[i] = im[i] + p[k][i] * s[k];
    }
  }
}

}  // namespace

Hamiltonian Hamiltonian::make(const KorvelanGraph& graph, const HamiltonianParams& params) {
  const RealMatrix l = graph.laplacian();
  Hamiltonian h;
  for (std::size_t i = 0; i < l.size(); ++i) h.matrix[i] = l[i] * (-params.coupling);
  for (std::size_t i = 0; i < kDim; ++i) h.matrix[entry(i, i)] = params.on_site[i] + h.matrix[entry(i, i)];

  // Eigen's default storage is column-major, like ours.
  const EigenMatrix m = Eigen::Map<const EigenMatrix>(h.matrix.data());
  const Eigen::SelfAdjointEigenSolver<EigenMatrix> solver(m);
  const auto& values = solver.eigenvalues();
  const auto& vectors = solver.eigenvectors();

  // Stable insertion sort of the indices: equal eigenvalues keep the solver's order.
  std::array<std::size_t, kDim> order;
  for (std::size_t k = 0; k < kDim; ++k) order[k] = k;
  for (std::size_t i = 1; i < kDim; ++i) {
    for (std::size_t j = i; j > 0 && ordered_less(values[order[j]], values[order[j - 1]]); --j) {
      std::swap(order[j], order[j - 1]);
    }
  }

  h.eigenvectors.reserve(kDim);
  for (std::size_t k = 0; k < kDim; ++k) {
    h.eigenvalues[k] = values[order[k]];
    QuantumState v;
    for (std::size_t r = 0; r < kDim; ++r) v.amplitudes[r] = {vectors(r, order[k]), 0.0};
    h.eigenvectors.push_back(v);
  }
  std::vector<Triangle> triangles;
  triangles.reserve(kDim);
  for (const QuantumState& v : h.eigenvectors) {
    const Operator p = projector(v);
    Triangle t;
    std::size_t i = 0;
    for (std::size_t col = 0; col < kDim; ++col) {
      for (std::size_t row = 0; row <= col; ++row) {
        const Complex a = p[entry(row, col)], b = p[entry(col, row)];
        // Not real and symmetric after all: the complex form serves.
        if (a.im != 0.0 || b.im != 0.0 || std::bit_cast<std::uint64_t>(a.re) != std::bit_cast<std::uint64_t>(b.re))
          return h;
        t[i++] = a.re;
      }
    }
    triangles.push_back(t);
  }
  h.real_projectors = std::move(triangles);
  return h;
}

Operator Hamiltonian::evolution_operator(double t) const {
  Operator u{};
  const std::size_t count = std::min(kDim, eigenvectors.size());
  std::array<double, kDim> c, s;
  for (std::size_t k = 0; k < count; ++k) {
    const double theta = (-eigenvalues[k]) * t;
    c[k] = std::cos(theta);
    s[k] = std::sin(theta);
  }
  if (real_projectors.size() >= count) {
    Triangle re{}, im{};
    sum_phased_real(re, im, real_projectors.data(), c.data(), s.data(), count);
    std::size_t i = 0;
    for (std::size_t col = 0; col < kDim; ++col) {
      for (std::size_t row = 0; row <= col; ++row, ++i) {
        u[entry(row, col)] = {re[i], im[i]};
        u[entry(col, row)] = {re[i], im[i]};
      }
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) add_phased(u, projector(eigenvectors[k]), c[k], s[k]);
  }
  return u;
}

QuantumState Hamiltonian::ground_state() const { return eigenvectors[check_index(0, eigenvectors.size())]; }

}  // namespace kvd
