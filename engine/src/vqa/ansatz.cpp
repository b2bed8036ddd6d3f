#include "vqa/ansatz.hpp"

#include <cmath>
#include <cstddef>
#include <format>
#include <limits>

#include "platform/failure.hpp"
#include "platform/inverse_sqrt2.hpp"

namespace kvd {

const std::array<double, kDim> kClockConstants = {
    0.0,
    0.483321946706122,
    0.966643893412244,
    1.4499658401183662,
    1.933287786824488,
    2.4166097335306103,
    2.8999316802367323,
    3.383253626942854,
    3.866575573648976,
    4.349897520355098,
    4.8332194670612205,
    5.316541413767341,
    5.799863360473465,
};

namespace {

// Gates touch levels 0..12 only; the step loops below run over n gates and leave the gates that
// would reach past the last level as the identity, which changes nothing.
constexpr std::uint64_t kLastLevel = kDim - 1;

// The per-layer count times the depth, refusing a depth whose count would not fit 64 bits.
std::uint64_t checked_depth(std::uint64_t depth, std::uint64_t per_layer) {
  if (depth > std::numeric_limits<std::uint64_t>::max() / per_layer)
    fail(std::format("ansatz depth {} is too large", depth));
  return depth;
}

// e^(i phi) as (cos phi, sin phi) and e^(-i phi) as (cos phi, -sin phi).
Complex phase(double phi) { return {std::cos(phi), std::sin(phi)}; }
Complex inverse_phase(double phi) { return {std::cos(phi), -std::sin(phi)}; }
Complex real(double x) { return {x, 0.0}; }

// The gates, each applied to the amplitudes it changes. Over the full matrix a row the gate leaves
// alone is 1 times its amplitude plus exact zero products, and a row of the block is its two
// products plus exact zeros; adding an exact zero to a non-zero finite sum leaves it as it is, so
// for finite values these are the dense products' results, except that a zero may change sign.
// Each row's two products are added in either order: a sum of two terms does not depend on it.
// A NaN stays on the levels a gate touches, where the full matrix would spread it to every level;
// the energy's product with the dense Hamiltonian spreads it all the same.

// The block [[a, b], [c, d]] on the levels (r, s).
[[gnu::always_inline]] inline void pair(QuantumState& state, std::size_t r, std::size_t s,
                                        Complex a, Complex b, Complex c, Complex d) {
  const Complex at_r = state.amplitudes[r];
  const Complex at_s = state.amplitudes[s];
  state.amplitudes[r] = a * at_r + b * at_s;
  state.amplitudes[s] = c * at_r + d * at_s;
}

// The X rotation block [[cos, -i sin], [-i sin, cos]] on (r, s).
[[gnu::always_inline]] inline void x_rotation(QuantumState& state, std::size_t r, std::size_t s,
                                              double cos_t, double sin_t) {
  pair(state, r, s, real(cos_t), {0.0, -sin_t}, {0.0, -sin_t}, real(cos_t));
}

// The diagonal gate with `values` from level `first` on.
[[gnu::always_inline]] inline void phases(QuantumState& state, std::size_t first,
                                          std::span<const Complex> values) {
  for (std::size_t k = 0; k < values.size(); ++k)
    state.amplitudes[first + k] = values[k] * state.amplitudes[first + k];
}

}  // namespace

std::expected<void, std::string> Ansatz::validate_parameters(std::span<const double> params) const {
  if (params.size() == num_parameters()) return {};
  return std::unexpected(
      std::format("Expected {} parameters, got {}", num_parameters(), params.size()));
}

namespace {

// The first step of every kind's apply.
void require_parameter_count(const Ansatz& ansatz, std::span<const double> params) {
  if (auto valid = ansatz.validate_parameters(params); !valid)
    fail(std::format("Invalid parameters: \"{}\"", valid.error()));
}

}  // namespace

// ---- hardware-efficient ----

HardwareEfficientAnsatz::HardwareEfficientAnsatz(std::uint64_t depth)
    : num_qubits_(kDim), depth_(checked_depth(depth, 2 * kDim)) {}

std::uint64_t HardwareEfficientAnsatz::num_parameters() const { return 2 * num_qubits_ * depth_; }

QuantumState HardwareEfficientAnsatz::apply(const QuantumState& input,
                                            std::span<const double> params) const {
  require_parameter_count(*this, params);
  const std::uint64_t n = num_qubits_;
  QuantumState state = input;
  for (std::uint64_t layer = 0; layer < depth_; ++layer) {
    const std::uint64_t base = 2 * n * layer;
    // Y rotations on (i, i+1). The chain below takes the same half angles, so their cosines and
    // sines serve it too.
    std::array<double, kLastLevel> cos_half, sin_half;
    for (std::uint64_t i = 0; i < n && i < kLastLevel; ++i) {
      const double half = params[base + i] * 0.5;
      cos_half[i] = std::cos(half);
      sin_half[i] = std::sin(half);
      pair(state, i, i + 1, real(cos_half[i]), real(-sin_half[i]), real(sin_half[i]),
           real(cos_half[i]));
    }
    // Z phases e^(-i theta/2), e^(+i theta/2) on (j, j+1); the last level alone for j = 12.
    for (std::uint64_t j = 0; j < n && j <= kLastLevel; ++j) {
      const double half = params[base + n + j] * 0.5;
      if (j < kLastLevel) {
        const Complex both[] = {inverse_phase(half), phase(half)};
        phases(state, j, both);
      } else {
        const Complex last[] = {inverse_phase(half)};
        phases(state, j, last);
      }
    }
    // The chain on (i, i+1), i <= n - 2: each gate takes the angle of the Y rotation on its pair.
    for (std::uint64_t i = 0; i + 1 < n; ++i) x_rotation(state, i, i + 1, cos_half[i], sin_half[i]);
  }
  return state;
}

// ---- EfficientSU2 ----

EfficientSU2Ansatz::EfficientSU2Ansatz(std::uint64_t depth)
    : num_qubits_(kDim), depth_(checked_depth(depth, 3 * kDim)) {}

std::uint64_t EfficientSU2Ansatz::num_parameters() const { return 3 * num_qubits_ * depth_; }

QuantumState EfficientSU2Ansatz::apply(const QuantumState& input,
                                       std::span<const double> params) const {
  require_parameter_count(*this, params);
  const std::uint64_t n = num_qubits_;
  QuantumState state = input;
  for (std::uint64_t layer = 0; layer < depth_; ++layer) {
    // diag(e^(ia/2), e^(-ia/2)) . Ry(b) . diag(e^(ic/2), e^(-ic/2)) on (j, j+1); each entry is the
    // Ry entry times the a phase, then times the c phase.
    for (std::uint64_t j = 0; j < n && j < kLastLevel; ++j) {
      const std::uint64_t k = 3 * n * layer + 3 * j;
      const double half_a = params[k] * 0.5;
      const double half_b = params[k + 1] * 0.5;
      const double half_c = params[k + 2] * 0.5;
      const double cb = std::cos(half_b), sb = std::sin(half_b);
      const Complex ea = phase(half_a), ea_inv = inverse_phase(half_a);
      const Complex ec = phase(half_c), ec_inv = inverse_phase(half_c);
      pair(state, j, j + 1, real(cb) * ea * ec, real(-sb) * ea * ec_inv, real(sb) * ea_inv * ec,
           real(cb) * ea_inv * ec_inv);
    }
    // The fixed pi/2 X rotations on (i, i+1), i <= n - 2.
    for (std::uint64_t i = 0; i + 1 < n; ++i)
      x_rotation(state, i, i + 1, kInverseSqrt2Nearest, kInverseSqrt2Nearest);
  }
  return state;
}

// ---- Korvelan ----

namespace {

constexpr std::uint64_t kRingParameters = 26;
constexpr std::uint64_t kAllPairsParameters = 91;

std::uint64_t korvelan_layer_size(bool full_entangling) {
  return full_entangling ? kAllPairsParameters : kRingParameters;
}

}  // namespace

KorvelanAnsatz::KorvelanAnsatz(std::uint64_t depth, bool full_entangling)
    : depth_(checked_depth(depth, korvelan_layer_size(full_entangling))),
      full_entangling_(full_entangling) {}

std::uint64_t KorvelanAnsatz::num_parameters() const {
  return korvelan_layer_size(full_entangling_) * depth_;
}

QuantumState KorvelanAnsatz::apply(const QuantumState& input,
                                   std::span<const double> params) const {
  require_parameter_count(*this, params);
  const std::uint64_t per_layer = korvelan_layer_size(full_entangling_);
  QuantumState state = input;
  for (std::uint64_t layer = 0; layer < depth_; ++layer) {
    const std::uint64_t base = per_layer * layer;
    // Clock: e^(i theta c_k) on every level.
    {
      const double theta = params[base];
      std::array<Complex, kDim> clock;
      for (std::size_t k = 0; k < kDim; ++k) clock[k] = phase(theta * kClockConstants[k]);
      phases(state, 0, clock);
    }
    // Half-angle ring on (k, k+1 mod 13) for k = 1..12; (0, 1) gets no gate here.
    for (std::size_t k = 1; k < kDim; ++k) {
      const double half = params[base + k] * 0.5;
      x_rotation(state, k, (k + 1) % kDim, std::cos(half), std::sin(half));
    }
    if (!full_entangling_) {
      // Full-angle ring on (k, k+1 mod 13) for k = 0..12.
      for (std::size_t k = 0; k < kDim; ++k) {
        const double theta = params[base + 13 + k];
        x_rotation(state, k, (k + 1) % kDim, std::cos(theta), std::sin(theta));
      }
    } else {
      // Full-angle rotations on every pair (i, j), i < j, in lexicographic order.
      for (std::size_t i = 0; i < kDim; ++i) {
        for (std::size_t j = i + 1; j < kDim; ++j) {
          const std::size_t r = i * (25 - i) / 2 + (j - i - 1);
          const double theta = params[base + 13 + r];
          x_rotation(state, i, j, std::cos(theta), std::sin(theta));
        }
      }
    }
  }
  return state;
}

std::unique_ptr<Ansatz> make_ansatz(AnsatzType type, std::uint64_t depth) {
  switch (type) {
    case AnsatzType::HardwareEfficient: return std::make_unique<HardwareEfficientAnsatz>(depth);
    case AnsatzType::EfficientSU2: return std::make_unique<EfficientSU2Ansatz>(depth);
    case AnsatzType::Korvelan: return std::make_unique<KorvelanAnsatz>(depth, false);
  }
  fail(std::format("unknown ansatz type {}", static_cast<unsigned>(type)));
}

}  // namespace kvd
