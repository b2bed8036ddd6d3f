// The graph Hamiltonian H = -J L + diag(V), diagonalised once, and its time evolution.
#pragma once

#include <array>
#include <vector>

#include "graph/korvelan.hpp"
#include "quantum/operator.hpp"
#include "quantum/state.hpp"

namespace kvd {

struct HamiltonianParams {
  double coupling = 1.0;
  std::array<double, kDim> on_site{};
  // Kept so that the record holds what every caller builds: fifteen values behind on_site
  // (thirteen 0.0, then 1.0, then 0.0). No operation reads them, so they change no result.
  std::array<double, 15> unused{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0, 0};

  // Coupling 1 and zero on-site terms.
  static HamiltonianParams defaults() { return {}; }
};

struct Hamiltonian {
  RealMatrix matrix{};                 // H, column-major, exactly symmetric
  std::array<double, kDim> eigenvalues{};  // ascending
  std::vector<QuantumState> eigenvectors;  // eigenvector k belongs to eigenvalue k
  // The upper triangles (row <= column, column by column) of the real parts of v_k v_k^H, made
  // once by `make`, whose eigenvectors are real, so that a time point of a walk costs only its
  // phases; when absent, evolution_operator forms the complex products afresh.
  std::vector<std::array<double, kDim * (kDim + 1) / 2>> real_projectors;

  // Builds H and its ordered eigenpairs; a NaN eigenvalue is the missing-value failure.
  static Hamiltonian make(const KorvelanGraph& graph, const HamiltonianParams& params);

  // U(t) = sum_k e^(-i E_k t) v_k v_k^H, over at most 13 stored eigenpairs.
  Operator evolution_operator(double t) const;
  // A copy of the eigenvector of the lowest eigenvalue.
  QuantumState ground_state() const;
};

}  // namespace kvd
