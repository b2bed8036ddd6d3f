// Adaptive moment estimation with bias correction.
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "vqa/optimizer_frame.hpp"

namespace kvd::optimizer_detail {
namespace {

// 1 - 0.9 and 1 - 0.999 as 64-bit arithmetic gives them.
constexpr double kAdamFirstFactor = 0.09999999999999998;
constexpr double kAdamSecondFactor = 0.0010000000000000009;
constexpr double kAdamEpsilon = 1e-8;

}  // namespace

// t + 1 is formed in 32 bits and read as signed. t = 0 gives 1, t = 0x7fffffff gives -2147483648,
// t = 0xffffffff gives 0, and 0x100000000 gives 1 again.
double adam_bias_exponent(std::uint64_t t) {
  return static_cast<double>(static_cast<std::int32_t>(static_cast<std::uint32_t>(t) + 1u));
}

OptimizationResult run_adam(RunFrame frame, const CostFunction& cost, std::vector<double> x) {
  const OptimizerConfig& config = frame.config();
  const std::size_t n = x.size();
  BestPoint best{std::numeric_limits<double>::infinity(), x};
  GradientEnergyTest test(std::numeric_limits<double>::infinity());
  std::vector<double> m(n, 0.0);
  std::vector<double> v(n, 0.0);

  // Cost and gradient are taken at x before it moves, so every point offered to best is an
  // evaluated one, never the x left after the last step.
  for (std::uint64_t t = 0; t < config.max_iterations; ++t) {
    const double f = cost.evaluate(x);
    const std::vector<double> g = cost.gradient(x, config.gradient_method);
    best.offer(f, x);

    for (std::size_t i = 0; i < n; ++i) {
      const double gi = g[check_index(i, g.size())];
      m[i] = 0.9 * m[i] + kAdamFirstFactor * gi;
      v[i] = 0.999 * v[i] + (kAdamSecondFactor * gi) * gi;
    }
    // At t = 0, k = 1, so c1 equals the first factor and c2 the second. This makes m_hat = g and
    // v_hat = g², and the first step is about lr times the sign of g.
    const double k = adam_bias_exponent(t);
    const double c1 = 1.0 - std::pow(0.9, k);
    const double c2 = 1.0 - std::pow(0.999, k);
    for (std::size_t i = 0; i < n; ++i) {
      const double m_hat = m[i] / c1;
      const double v_hat = v[i] / c2;
      x[i] = x[i] - (m_hat * config.learning_rate) / (std::sqrt(v_hat) + kAdamEpsilon);
    }

    if (close_gradient_energy_iteration(frame, test, "ADAM", t, f, x, g)) break;
  }
  // The best evaluated point and its cost are returned, not the final x.
  return std::move(frame).finish(std::move(best.params), best.cost);
}

}  // namespace kvd::optimizer_detail
