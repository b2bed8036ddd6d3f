/*
 * Builds 13-amplitude quantum states (from given amplitudes, a basis index, the uniform
 * superposition or normally distributed random draws), rescales them to unit norm, and reads
 * probabilities and expectation values from them. Operators are dense column-major matrices, and
 * every sum runs in a fixed order so that the same inputs always give the same bits. Failures to
 * build a state come back as a StateError value rather than an exception, and two functions turn
 * that value into text.
 */
#include "quantum/state.hpp"

#include <cmath>
#include <format>
#include <random>
#include <system_error>

#include "platform/multiversioning.hpp"
#include "platform/failure.hpp"

namespace kvd {

// A kind that the switch does not return for leaves it and gets the zero-norm text from the shared
// return below.
std::string display_text(const StateError& e) {
  switch (e.kind) {
    case StateError::Kind::DimensionMismatch:
      return std::format("expected {} amplitudes, got {}", e.expected, e.actual);
    case StateError::Kind::ZeroNorm:
      break;
  }
  return "state has zero norm and cannot be measured";
}

std::string debug_form(const StateError& e) {
  switch (e.kind) {
    case StateError::Kind::DimensionMismatch:
      return std::format("DimensionMismatch {{ expected: {}, actual: {} }}", e.expected, e.actual);
    case StateError::Kind::ZeroNorm:
      break;
  }
  return "ZeroNorm";
}

std::expected<QuantumState, StateError> QuantumState::from_amplitudes(
    std::span<const Complex> amplitudes, bool normalize) {
  // Only an exact count of 13 is accepted: 12 amplitudes gives a mismatch of expected 13, actual
  // 12. With normalize false, the amplitudes are copied unchanged, so the state need not have unit
  // norm.
  if (amplitudes.size() != kDim) return std::unexpected(StateError::dimension_mismatch(kDim, amplitudes.size()));
  QuantumState state;
  for (std::size_t k = 0; k < kDim; ++k) state.amplitudes[k] = amplitudes[k];
  if (normalize) state.normalize();
  return state;
}

std::expected<QuantumState, StateError> QuantumState::from_vec(std::vector<Complex> amplitudes) {
  return from_amplitudes(amplitudes, true);
}

std::expected<QuantumState, StateError> QuantumState::basis_state(std::uint64_t index) {
  // The error reports index + 1 as the size the index would need. For example, index 13 reports
  // expected 13, got 14.
  if (index >= kDim) return std::unexpected(StateError::dimension_mismatch(kDim, index + 1));
  QuantumState state;
  state.amplitudes[index] = {1.0, 0.0};
  return state;
}

QuantumState QuantumState::uniform_superposition() {
  // The 64-bit float nearest 1 / sqrt(13), stored rather than computed.
  constexpr double kAmplitude = 0.2773500981126146;
  QuantumState state;
  state.amplitudes.fill({kAmplitude, 0.0});
  return state;
}

namespace {

// A generator seeded with 32 bytes of the operating system's entropy.
std::mt19937_64 entropy_seeded_generator() {
  std::array<std::uint32_t, 8> words{};
  try {
    std::random_device device;
    for (auto& w : words) w = static_cast<std::uint32_t>(device());
  } catch (const std::system_error& e) {
    fail(std::format("seeding from the operating system's entropy failed: {}", e.code().message()));
  } catch (const std::exception& e) {
    fail(std::format("seeding from the operating system's entropy failed: {}", e.what()));
  }
  std::seed_seq seq(words.begin(), words.end());
  return std::mt19937_64(seq);
}

}  // namespace

QuantumState QuantumState::random(std::optional<std::uint64_t> seed) {
  // A given seed always gives the same state. Without one, the generator is seeded from the
  // operating system, and a failure there ends in fail().
  std::mt19937_64 gen = seed ? std::mt19937_64(*seed) : entropy_seeded_generator();
  std::normal_distribution<double> normal(0.0, 1.0);
  QuantumState state;
  // Each amplitude draws its real part and then its imaginary part, so this draw order decides
  // which state a seed gives.
  for (Complex& a : state.amplitudes) {
    a.re = normal(gen);
    a.im = normal(gen);
  }
  state.normalize();
  return state;
}

void QuantumState::normalize() {
  double n2 = 0.0;
  for (const Complex& a : amplitudes) n2 = n2 + (a.re * a.re + a.im * a.im);
  // An all-zero state cannot be divided by its norm, so it becomes basis state 0 instead, e.g.
  // thirteen zeros become (1, 0, ..., 0).
  if (n2 == 0.0) {
    amplitudes.fill({0.0, 0.0});
    amplitudes[0] = {1.0, 0.0};
    return;
  }
  const double n = std::sqrt(n2);
  for (Complex& a : amplitudes) {
    a.re = a.re / n;
    a.im = a.im / n;
  }
}

std::array<double, kDim> QuantumState::probabilities() const {
  std::array<double, kDim> p;
  for (std::size_t k = 0; k < kDim; ++k) {
    p[k] = amplitudes[k].re * amplitudes[k].re + amplitudes[k].im * amplitudes[k].im;
  }
  return p;
}

// An AVX2 clone with a baseline fallback; no FMA either way, so both give the same bits.
KVD_AVX2_CLONES
QuantumState QuantumState::apply_operator(const Operator& op) const {
  // Column-major walk: row r's sum starts with its column-0 product and takes the products of
  // columns 1..12 in order, so each row is summed exactly in column order.
  QuantumState out;
  const Complex psi0 = amplitudes[0];
  for (std::size_t r = 0; r < kDim; ++r) out.amplitudes[r] = op[entry(r, 0)] * psi0;
  for (std::size_t c = 1; c < kDim; ++c) {
    const Complex psi = amplitudes[c];
    for (std::size_t r = 0; r < kDim; ++r) {
      out.amplitudes[r] = out.amplitudes[r] + op[entry(r, c)] * psi;
    }
  }
  return out;
}

Complex QuantumState::expectation_value(const Operator& op) const {
  const QuantumState b = apply_operator(op);
  std::array<Complex, kDim> t;
  for (std::size_t k = 0; k < kDim; ++k) {
    const Complex a = amplitudes[k];
    const Complex v = b.amplitudes[k];
    // t[k] is conj(a) times v, written out by hand, so the sum of t is the inner product of this
    // state with op applied to it.
    t[k] = {a.re * v.re + a.im * v.im, a.re * v.im - a.im * v.re};
  }
  // The fixed pairing order: these orders decide the last bits of every energy.
  Complex s = t[0] + t[4];
  s = s + (t[1] + t[5]);
  s = s + (t[2] + t[6]);
  s = s + (t[3] + t[7]);
  // The five terms left after the eight paired ones, t[8] to t[12], are added one at a time in
  // index order.
  for (std::size_t k = 8; k < kDim; ++k) s = s + t[k];
  return s;
}

}  // namespace kvd
