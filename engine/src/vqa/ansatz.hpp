// Parameterised circuits on the 13-level register. Every gate is a full 13 x 13 matrix (the
// identity with a few entries written) applied by QuantumState::apply_operator.
#pragma once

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

// Two objects of one kind with the same settings, as VQE creates them (Korvelan without
// full_entangling).
std::unique_ptr<Ansatz> make_ansatz(AnsatzType type, std::uint64_t depth);

}  // namespace kvd
