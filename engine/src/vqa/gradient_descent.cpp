// Gradient descent with momentum 0.9.
#include <cstdint>
#include <format>
#include <limits>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "platform/number_format.hpp"
#include "vqa/optimizer_frame.hpp"

namespace kvd::optimizer_detail {

// Each iteration evaluates the cost and gradient at the current x and offers that pair to `best`
// before stepping; the result returns the parameters and cost that `best` holds, not the final x.
OptimizationResult run_gradient_descent(RunFrame frame, const CostFunction& cost,
                                        std::vector<double> x) {
  constexpr double kMomentum = 0.9;
  const OptimizerConfig& config = frame.config();
  const std::size_t n = x.size();
  BestPoint best{std::numeric_limits<double>::infinity(), x};
  std::vector<double> u(n, 0.0);

  for (std::uint64_t t = 0; t < config.max_iterations; ++t) {
    const double f = cost.evaluate(x);
    const std::vector<double> g = cost.gradient(x, config.gradient_method);
    best.offer(f, x);

    for (std::size_t i = 0; i < n; ++i) {
      // The velocity keeps 0.9 of its previous value plus the scaled gradient: with a constant
      // gradient of 1 and a learning rate of 0.1, the steps are 0.1, 0.19, 0.271, and so on,
      // tending to 1.
      u[i] = g[check_index(i, g.size())] * config.learning_rate + kMomentum * u[i];
      x[i] = x[i] - u[i];
    }

    // The norm is that of the gradient taken before the step, so convergence is judged at the
    // point where f was measured.
    const double norm = gradient_norm(g);
    const bool converged = frame.close_iteration(
        t, f, x, norm, gradient_iteration_evaluations(n),
        [&] {
          return std::format("GradientDescent Iter {}: cost = {}, |∇| = {}", t, format_fixed(f, 8),
                             format_exp(norm, 6));
        },
        [&] { return gradient_test(norm, config.tolerance); });
    if (converged) break;
  }
  return std::move(frame).finish(std::move(best.params), best.cost);
}

}  // namespace kvd::optimizer_detail
