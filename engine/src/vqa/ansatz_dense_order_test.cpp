// The ansatz kinds against a plain transcription of the dense gate model: every gate a fresh
// 13 x 13 identity with its entries written, multiplied in by QuantumState::apply_operator. The
// kinds apply each gate to the levels it changes; energies and probabilities must agree bit for
// bit, amplitudes up to the sign of a zero, and a NaN or infinite angle must still give NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "graph/korvelan.hpp"
#include "hamiltonian/hamiltonian.hpp"
#include "vqa/ansatz.hpp"

namespace kvd {
namespace {

// The working state of the dense transcription.
struct Dense {
  QuantumState state;

  void multiply(const Operator& m) { state = state.apply_operator(m); }
  void identity() { multiply(identity_operator()); }
  void pair(std::size_t r, std::size_t s, Complex a, Complex b, Complex c, Complex d) {
    Operator m = identity_operator();
    m[entry(r, r)] = a;
    m[entry(r, s)] = b;
    m[entry(s, r)] = c;
    m[entry(s, s)] = d;
    multiply(m);
  }
  void x_rotation(std::size_t r, std::size_t s, double cos_t, double sin_t) {
    pair(r, s, {cos_t, 0.0}, {0.0, -sin_t}, {0.0, -sin_t}, {cos_t, 0.0});
  }
  void diagonal(std::size_t first, std::span<const Complex> values) {
    Operator m = identity_operator();
    for (std::size_t k = 0; k < values.size(); ++k) m[entry(first + k, first + k)] = values[k];
    multiply(m);
  }
};

Complex e_plus(double phi) { return {std::cos(phi), std::sin(phi)}; }
Complex e_minus(double phi) { return {std::cos(phi), -std::sin(phi)}; }

QuantumState dense_hardware_efficient(const QuantumState& input, const std::vector<double>& p,
                                      std::uint64_t depth) {
  constexpr std::uint64_t n = 13;
  Dense d{input};
  for (std::uint64_t layer = 0; layer < depth; ++layer) {
    const std::uint64_t base = 2 * n * layer;
    for (std::uint64_t i = 0; i < n; ++i) {
      if (i > 11) {
        d.identity();
        continue;
      }
      const double c = std::cos(p[base + i] * 0.5), s = std::sin(p[base + i] * 0.5);
      d.pair(i, i + 1, {c, 0.0}, {-s, 0.0}, {s, 0.0}, {c, 0.0});
    }
    for (std::uint64_t j = 0; j < n; ++j) {
      const double half = p[base + n + j] * 0.5;
      if (j <= 11) {
        const Complex both[] = {e_minus(half), e_plus(half)};
        d.diagonal(j, both);
      } else {
        const Complex last[] = {e_minus(half)};
        d.diagonal(j, last);
      }
    }
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
      const double half = p[base + i % (2 * n)] * 0.5;
      d.x_rotation(i, i + 1, std::cos(half), std::sin(half));
    }
  }
  return d.state;
}

QuantumState dense_efficient_su2(const QuantumState& input, const std::vector<double>& p,
                                 std::uint64_t depth) {
  constexpr std::uint64_t n = 13;
  constexpr double h = 0.7071067811865476;
  Dense d{input};
  for (std::uint64_t layer = 0; layer < depth; ++layer) {
    for (std::uint64_t j = 0; j < n; ++j) {
      if (j > 11) {
        d.identity();
        continue;
      }
      const std::uint64_t k = 3 * n * layer + 3 * j;
      const double a = p[k] * 0.5, b = p[k + 1] * 0.5, c = p[k + 2] * 0.5;
      const Complex cb{std::cos(b), 0.0}, sb{std::sin(b), 0.0}, msb{-std::sin(b), 0.0};
      d.pair(j, j + 1, cb * e_plus(a) * e_plus(c), msb * e_plus(a) * e_minus(c),
             sb * e_minus(a) * e_plus(c), cb * e_minus(a) * e_minus(c));
    }
    for (std::uint64_t i = 0; i + 1 < n; ++i) d.x_rotation(i, i + 1, h, h);
  }
  return d.state;
}

QuantumState dense_korvelan(const QuantumState& input, const std::vector<double>& p,
                            std::uint64_t depth, bool full) {
  const std::uint64_t per_layer = full ? 91 : 26;
  Dense d{input};
  for (std::uint64_t layer = 0; layer < depth; ++layer) {
    const std::uint64_t base = per_layer * layer;
    std::array<Complex, kDim> clock;
    for (std::size_t k = 0; k < kDim; ++k) clock[k] = e_plus(p[base] * kClockConstants[k]);
    d.diagonal(0, clock);
    for (std::size_t k = 1; k < kDim; ++k) {
      const double half = p[base + k] * 0.5;
      d.x_rotation(k, (k + 1) % kDim, std::cos(half), std::sin(half));
    }
    if (full) {
      std::size_t r = 0;
      for (std::size_t i = 0; i < kDim; ++i) {
        for (std::size_t j = i + 1; j < kDim; ++j) {
          const double theta = p[base + 13 + r++];
          d.x_rotation(i, j, std::cos(theta), std::sin(theta));
        }
      }
    } else {
      for (std::size_t k = 0; k < kDim; ++k) {
        const double theta = p[base + 13 + k];
        d.x_rotation(k, (k + 1) % kDim, std::cos(theta), std::sin(theta));
      }
    }
  }
  return d.state;
}

struct Kind {
  std::string name;
  std::uint64_t per_layer;
  std::unique_ptr<Ansatz> (*make)(std::uint64_t depth);
  QuantumState (*dense)(const QuantumState&, const std::vector<double>&, std::uint64_t depth);
};

const Kind kKinds[] = {
    {"HardwareEfficient", 26,
     [](std::uint64_t d) -> std::unique_ptr<Ansatz> {
       return std::make_unique<HardwareEfficientAnsatz>(d);
     },
     dense_hardware_efficient},
    {"EfficientSU2", 39,
     [](std::uint64_t d) -> std::unique_ptr<Ansatz> {
       return std::make_unique<EfficientSU2Ansatz>(d);
     },
     dense_efficient_su2},
    {"KorvelanRing", 26,
     [](std::uint64_t d) -> std::unique_ptr<Ansatz> {
       return std::make_unique<KorvelanAnsatz>(d, false);
     },
     [](const QuantumState& s, const std::vector<double>& p, std::uint64_t d) {
       return dense_korvelan(s, p, d, false);
     }},
    {"KorvelanAllPairs", 91,
     [](std::uint64_t d) -> std::unique_ptr<Ansatz> {
       return std::make_unique<KorvelanAnsatz>(d, true);
     },
     [](const QuantumState& s, const std::vector<double>& p, std::uint64_t d) {
       return dense_korvelan(s, p, d, true);
     }},
};

double energy(const QuantumState& psi) {
  static const Operator h = to_operator(
      Hamiltonian::make(KorvelanGraph::make(), HamiltonianParams::defaults()).matrix);
  return psi.expectation_value(h).re;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal bit for bit, except that a zero may carry either sign.
bool same_up_to_zero_sign(double a, double b) { return same_bits(a, b) || (a == 0.0 && b == 0.0); }

// The energy and the probabilities bit for bit, the amplitudes up to the sign of a zero.
void expect_dense_results(const QuantumState& got, const QuantumState& want) {
  EXPECT_TRUE(same_bits(energy(got), energy(want))) << energy(got) << " vs " << energy(want);
  const auto got_p = got.probabilities(), want_p = want.probabilities();
  EXPECT_EQ(std::memcmp(got_p.data(), want_p.data(), sizeof got_p), 0);
  for (std::size_t k = 0; k < kDim; ++k) {
    EXPECT_TRUE(same_up_to_zero_sign(got.amplitudes[k].re, want.amplitudes[k].re)) << k;
    EXPECT_TRUE(same_up_to_zero_sign(got.amplitudes[k].im, want.amplitudes[k].im)) << k;
  }
}

// An unnormalised state with components of varied scale and sign.
QuantumState random_state(std::mt19937_64& gen) {
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> scale(0.05, 4.0);
  const double s = scale(gen);
  QuantumState psi;
  for (Complex& a : psi.amplitudes) a = {s * normal(gen), s * normal(gen)};
  return psi;
}

std::vector<double> random_angles(std::mt19937_64& gen, std::size_t n) {
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  std::vector<double> p(n);
  for (double& x : p) x = angle(gen);
  return p;
}

TEST(AnsatzDenseOrder, EveryKindAndDepthMatchesTheDenseProductsBitForBit) {
  std::mt19937_64 gen(20261215);
  for (const Kind& kind : kKinds) {
    for (std::uint64_t depth = 0; depth <= 3; ++depth) {
      const auto ansatz = kind.make(depth);
      for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE(kind.name + " depth " + std::to_string(depth) + " trial " +
                     std::to_string(trial));
        const QuantumState input = random_state(gen);
        const std::vector<double> p = random_angles(gen, kind.per_layer * depth);
        expect_dense_results(ansatz->apply(input, p), kind.dense(input, p, depth));
      }
    }
  }
}

// Zero angles and a sparse input put exact zeros into the products, where a sum over the full
// matrix and a sum over the touched levels may differ only in the sign of a zero.
TEST(AnsatzDenseOrder, ExactZerosDifferAtMostInTheirSign) {
  std::mt19937_64 gen(7);
  for (const Kind& kind : kKinds) {
    const auto ansatz = kind.make(2);
    for (std::size_t level = 0; level < kDim; ++level) {
      SCOPED_TRACE(kind.name + " level " + std::to_string(level));
      QuantumState input;
      input.amplitudes[level] = {-1.5, 0.0};
      input.amplitudes[(level + 5) % kDim] = {0.0, -0.25};
      std::vector<double> p = random_angles(gen, kind.per_layer * 2);
      for (std::size_t k = 0; k < p.size(); k += 3) p[k] = k % 2 == 0 ? 0.0 : -0.0;
      expect_dense_results(ansatz->apply(input, p), kind.dense(input, p, 2));
    }
  }
}

// A non-finite angle in any one position gives a NaN energy exactly where the dense products do:
// everywhere except the parameters of gates left as the identity.
TEST(AnsatzDenseOrder, NonFiniteAnglesGiveNaNEnergiesWhereTheDenseProductsDo) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(), kInf, -kInf};
  std::mt19937_64 gen(11);
  for (const Kind& kind : kKinds) {
    const auto ansatz = kind.make(2);
    const QuantumState input = random_state(gen);
    const std::vector<double> base = random_angles(gen, kind.per_layer * 2);
    std::size_t nan_count = 0;
    for (std::size_t k = 0; k < base.size(); ++k) {
      for (double bad : bad_values) {
        std::vector<double> p = base;
        p[k] = bad;
        const double want = energy(kind.dense(input, p, 2));
        const double got = energy(ansatz->apply(input, p));
        EXPECT_EQ(std::isnan(got), std::isnan(want)) << kind.name << " position " << k;
        if (!std::isnan(want)) {
          EXPECT_TRUE(same_bits(got, want)) << kind.name << " position " << k;
        }
        nan_count += std::isnan(got) ? 1 : 0;
      }
    }
    // Only the hardware-efficient and EfficientSU2 parameters of the gates beyond level 12
    // (one or three per layer) leave the energy finite.
    const std::size_t inert =
        kind.name == "HardwareEfficient" ? 2 : (kind.name == "EfficientSU2" ? 6 : 0);
    EXPECT_EQ(nan_count, (base.size() - inert) * 3) << kind.name;
  }
}

}  // namespace
}  // namespace kvd
