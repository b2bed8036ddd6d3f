// Parameterised circuits on the 13-level register: the Ansatz interface and its three kinds. Each
// gate is the identity but for a 2 x 2 block or a diagonal, and is applied to the levels it changes
// with the products and sums QuantumState::apply_operator would form over the full matrix.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "quantum/state.hpp"
#include "vqa/types.hpp"

namespace kvd {

class Ansatz {
 public:
  virtual ~Ansatz() = default;
  // The parameter-count check (internal failure "Invalid parameters: \"Expected N parameters, got
  // M\""), then the kind's layers applied to a copy of `input`.
  virtual QuantumState apply(const QuantumState& input, std::span<const double> params) const = 0;
  virtual std::uint64_t num_parameters() const = 0;
  virtual AnsatzType ansatz_type() const = 0;
  // The register's dimension, 13 for every kind.
  std::uint64_t num_qubits() const { return kDim; }
  virtual std::uint64_t depth() const = 0;
  // "Expected {} parameters, got {}" when the count differs from num_parameters().
  std::expected<void, std::string> validate_parameters(std::span<const double> params) const;
};

// Per layer: Y rotations on the pairs (i, i+1), Z phases, then an X-rotation chain that reuses the
// Y angles; 2n parameters a layer. Made only with n = 13 gates per rotation step; a depth whose
// parameter count would overflow is the failure "ansatz depth {} is too large".
class HardwareEfficientAnsatz final : public Ansatz {
 public:
  explicit HardwareEfficientAnsatz(std::uint64_t depth);
  QuantumState apply(const QuantumState& input, std::span<const double> params) const override;
  std::uint64_t num_parameters() const override;
  AnsatzType ansatz_type() const override { return AnsatzType::HardwareEfficient; }
  std::uint64_t depth() const override { return depth_; }
  // n, the number of gates in each rotation step.
  std::uint64_t gates_per_step() const { return num_qubits_; }

 private:
  std::uint64_t num_qubits_;
  std::uint64_t depth_;
};

// Per layer: SU(2) rotations with three angles on the pairs (j, j+1), then a fixed pi/2
// X-rotation chain; 3n parameters a layer. Made only with n = 13, like the hardware-efficient kind.
class EfficientSU2Ansatz final : public Ansatz {
 public:
  explicit EfficientSU2Ansatz(std::uint64_t depth);
  QuantumState apply(const QuantumState& input, std::span<const double> params) const override;
  std::uint64_t num_parameters() const override;
  AnsatzType ansatz_type() const override { return AnsatzType::EfficientSU2; }
  std::uint64_t depth() const override { return depth_; }
  std::uint64_t gates_per_step() const { return num_qubits_; }

 private:
  std::uint64_t num_qubits_;
  std::uint64_t depth_;
};

// Shaped for the 13-level ring: per layer a clock phase on every level, half-angle X rotations
// around the ring (12 wraps to 0), then either a full-angle ring (26 parameters a layer) or, with
// full_entangling, full-angle rotations on all 78 pairs (91 parameters a layer).
class KorvelanAnsatz final : public Ansatz {
 public:
  KorvelanAnsatz(std::uint64_t depth, bool full_entangling);
  QuantumState apply(const QuantumState& input, std::span<const double> params) const override;
  std::uint64_t num_parameters() const override;
  AnsatzType ansatz_type() const override { return AnsatzType::Korvelan; }
  std::uint64_t depth() const override { return depth_; }
  bool full_entangling() const { return full_entangling_; }

 private:
  std::uint64_t depth_;
  bool full_entangling_;
};

// The clock constants c_k = (2 pi k) / 13 as stored 64-bit floats.
extern const std::array<double, kDim> kClockConstants;

// The kind VQE creates for `type` (Korvelan without full_entangling).
std::unique_ptr<Ansatz> make_ansatz(AnsatzType type, std::uint64_t depth);

}  // namespace kvd
