// Measurement sampling of a prepared state and the statistics of the shot costs.
#include <array>
#include <cmath>
#include <limits>
#include <string>

#include "platform/failure.hpp"
#include "vqa/qaoa.hpp"

namespace kvd {
namespace {

// Raises the ZeroNorm state error, under the error-value prefix, at the caller's location. Every
// state that cannot be sampled reports this one text.
[[noreturn]] void fail_unsampleable(std::source_location where = std::source_location::current()) {
  fail(std::string(kErrorValuePrefix) + debug_form(StateError::zero_norm()), where);
}

}  // namespace

std::vector<std::uint64_t> QAOA::sample(const QuantumState& state, std::uint64_t shots) const {
  return sample(state, shots, thread_rng());
}

std::vector<std::uint64_t> QAOA::sample(const QuantumState& state, std::uint64_t shots,
                                        Rng& rng) const {
  std::vector<std::uint64_t> out;
  // Returning before the weights are read lets zero shots succeed even for a zero state, and no
  // draw is taken.
  if (shots == 0) return out;

  const std::array<double, kDim> w = state.probabilities();
  double total = w[0];
  for (std::size_t k = 1; k < kDim; ++k) total = total + w[k];
  // A NaN total does not equal zero and passes here; the per-weight checks below catch it.
  if (total == 0.0) fail_unsampleable();

  // The prefix sums P_0 .. P_11; a weight that is negative or NaN cannot weigh a draw.
  std::array<double, kDim - 1> prefix{};
  double running = 0.0;
  for (std::size_t k = 0; k + 1 < kDim; ++k) {
    // Written as !(w >= 0) so that a NaN fails as well as a negative weight.
    if (!(w[k] >= 0.0)) fail_unsampleable();
    running = k == 0 ? w[0] : running + w[k];
    prefix[k] = running;
  }
  // The last weight has no prefix entry but still needs the check.
  if (!(w[kDim - 1] >= 0.0)) fail_unsampleable();

  out.reserve(shots);
  for (std::uint64_t s = 0; s < shots; ++s) {
    // Each shot takes exactly one draw. An infinite total, which comes from weights that overflow,
    // makes uniform fail.
    const double x = uniform(rng, 0.0, total);
    std::uint64_t index = 0;
    // The index is the count of prefix sums at or below x. With weight 1 at index 2 and weight 3
    // at index 7 (total 4), x = 0.5 counts only P_0 and P_1 and gives 2; x = 2.5 also counts
    // P_2..P_6 and gives 7. A zero weight repeats the previous prefix, so its index is never
    // chosen.
    for (double p : prefix) index += p <= x ? 1 : 0;
    out.push_back(index);
  }
  return out;
}

std::vector<double> QAOA::sample_costs(std::span<const std::uint64_t> indices) const {
  std::vector<double> costs;
  costs.reserve(indices.size());
  for (std::uint64_t i : indices) {
    // An index outside the state's dimension fails inside value_or_fail.
    const QuantumState basis = value_or_fail(QuantumState::basis_state(i));
    costs.push_back(basis.expectation_value(*cost_hamiltonian).re);
  }
  return costs;
}

SampleStatistics summarize_costs(std::vector<double> costs) {
  SampleStatistics stats;
  if (costs.empty()) {
    stats.mean_cost = std::numeric_limits<double>::quiet_NaN();
    stats.std_dev = std::numeric_limits<double>::quiet_NaN();
    return stats;
  }
  const double n = static_cast<double>(costs.size());
  // Both sums start from the first term, in shot order.
  double sum = costs[0];
  for (std::size_t i = 1; i < costs.size(); ++i) sum = sum + costs[i];
  const double mean = sum / n;
  double squares = (costs[0] - mean) * (costs[0] - mean);
  for (std::size_t i = 1; i < costs.size(); ++i) {
    const double d = costs[i] - mean;
    squares = squares + d * d;
  }
  stats.mean_cost = mean;
  // This is the population deviation: the sum of squares is divided by n, not n - 1.
  stats.std_dev = std::sqrt(squares / n);
  stats.costs = std::move(costs);
  return stats;
}

SampleStatistics QAOA::sample_statistics(const QuantumState& state, std::uint64_t shots) const {
  return sample_statistics(state, shots, thread_rng());
}

SampleStatistics QAOA::sample_statistics(const QuantumState& state, std::uint64_t shots,
                                         Rng& rng) const {
  std::vector<double> costs = sample_costs(sample(state, shots, rng));
  return summarize_costs(std::move(costs));
}

}  // namespace kvd
