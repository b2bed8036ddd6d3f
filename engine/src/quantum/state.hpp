// The state vector of the 13-level system: one complex amplitude per graph node.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/complex.hpp"
#include "quantum/operator.hpp"

namespace kvd {

// Why a state could not be built.
struct StateError {
  enum class Kind : std::uint8_t { DimensionMismatch = 0, ZeroNorm = 1 };
  Kind kind = Kind::DimensionMismatch;
  std::uint64_t expected = 0;  // DimensionMismatch only
  std::uint64_t actual = 0;    // DimensionMismatch only

  static StateError dimension_mismatch(std::uint64_t expected, std::uint64_t actual) {
    return {Kind::DimensionMismatch, expected, actual};
  }
  static StateError zero_norm() { return {Kind::ZeroNorm, 0, 0}; }
  friend bool operator==(const StateError&, const StateError&) = default;
};

// "expected 13 amplitudes, got 14" / "state has zero norm and cannot be measured"
std::string display_text(const StateError& e);
// "DimensionMismatch { expected: 13, actual: 14 }" / "ZeroNorm"
std::string debug_form(const StateError& e);

struct QuantumState {
  std::array<Complex, kDim> amplitudes{};

  // The state with these amplitudes (exactly 13), normalised when `normalize` is set.
  static std::expected<QuantumState, StateError> from_amplitudes(std::span<const Complex> amplitudes,
                                                                 bool normalize);
  // from_amplitudes with normalisation; takes the vector over.
  static std::expected<QuantumState, StateError> from_vec(std::vector<Complex> amplitudes);
  // |index>, for index 0..12.
  static std::expected<QuantumState, StateError> basis_state(std::uint64_t index);
  // Every amplitude the stored constant 0.2773500981126146 (not normalised afterwards).
  static QuantumState uniform_superposition();
  // A random normalised state; the same seed always gives the same state, no seed draws one from
  // the operating system.
  static QuantumState random(std::optional<std::uint64_t> seed);

  // Scales to norm 1; a zero norm gives |0>.
  void normalize();
  // |a_k|^2 for each level, not renormalised.
  std::array<double, kDim> probabilities() const;
  // O psi, each row summed in column order starting from column 0; not normalised.
  QuantumState apply_operator(const Operator& op) const;
  // <psi|O|psi>, its 13 terms added in the fixed order (t0 + t4) + (t1 + t5) + (t2 + t6) +
  // (t3 + t7) + t8 + ... + t12; not divided by the squared norm.
  Complex expectation_value(const Operator& op) const;

  friend bool operator==(const QuantumState&, const QuantumState&) = default;
};

}  // namespace kvd
