#include "hamiltonian/hamiltonian.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <Eigen/Eigenvalues>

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

// U += P (c + i s), entry by entry. ThreadSanitizer instruments a clone's resolver, which the
// loader runs before the sanitizer's runtime is up, so a ThreadSanitizer build keeps the baseline.
#ifndef __SANITIZE_THREAD__
__attribute__((target_clones("avx2", "default")))
#endif
void add_phased(Operator& u, const Operator& p, double c, double s) {
  for (std::size_t i = 0; i < u.size(); ++i) {
    const Complex q = {p[i].re * c - p[i].im * s, p[i].im * c + p[i].re * s};
    u[i] = u[i] + q;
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
  h.projectors.reserve(kDim);
  for (const QuantumState& v : h.eigenvectors) h.projectors.push_back(projector(v));
  return h;
}

// No FMA in either clone of the kernel, so both give the same bits; the projectors hold exactly
// the products the sum would form at each time point.
Operator Hamiltonian::evolution_operator(double t) const {
  Operator u{};
  const std::size_t count = std::min(kDim, eigenvectors.size());
  const bool cached = projectors.size() >= count;
  for (std::size_t k = 0; k < count; ++k) {
    const double theta = (-eigenvalues[k]) * t;
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    if (cached) {
      add_phased(u, projectors[k], c, s);
    } else {
      add_phased(u, projector(eigenvectors[k]), c, s);
    }
  }
  return u;
}

QuantumState Hamiltonian::ground_state() const { return eigenvectors[check_index(0, eigenvectors.size())]; }

}  // namespace kvd
