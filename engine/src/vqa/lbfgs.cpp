// Limited-memory BFGS with the ten newest curvature pairs and a fixed step (no line search).
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "vqa/optimizer_frame.hpp"

namespace kvd::optimizer_detail {

// Two-loop recursion. The first loop runs newest to oldest, storing alpha_i = (s_i·q)/(s_i·y_i)
// and subtracting alpha_i·y_i from q. The result is then scaled by gamma = (s·y)/(y·y) of the
// newest pair. The second loop runs oldest to newest, adding (alpha_i − beta_i)·s_i. With no
// pairs, r is g unchanged. A pair with s·y = 0 makes rho infinite, and the infinities carry into r
// rather than failing.
std::vector<double> lbfgs_direction(std::span<const double> g,
                                    const std::deque<CurvaturePair>& pairs) {
  const std::size_t k = pairs.size();
  std::vector<double> q(g.begin(), g.end());
  std::vector<double> alpha(k);
  // Counts i from k − 1 down to 0 without unsigned wrap; with k = 0 the body never runs.
  for (std::size_t i = k; i-- > 0;) {
    const CurvaturePair& p = pairs[i];
    const double rho = 1.0 / dot(p.s, p.y);
    alpha[i] = rho * dot(p.s, q);
    for (std::size_t j = 0; j < p.y.size(); ++j) q[j] = q[j] - alpha[i] * p.y[j];
  }

  std::vector<double> r = std::move(q);
  if (k > 0) {
    const CurvaturePair& newest = pairs.back();
    const double gamma = dot(newest.s, newest.y) / dot(newest.y, newest.y);
    for (double& rj : r) rj = rj * gamma;
  }
  for (std::size_t i = 0; i < k; ++i) {
    const CurvaturePair& p = pairs[i];
    const double beta = (1.0 / dot(p.s, p.y)) * dot(p.y, r);
    for (std::size_t j = 0; j < p.s.size(); ++j) r[j] = (alpha[i] - beta) * p.s[j] + r[j];
  }
  return r;
}

// Each iteration evaluates cost and gradient at x, offers them to the best point and closes the
// iteration. It then builds a pair from t = 1 on and steps by a fixed learning_rate · r. The
// result is the best point seen, not the last x.
OptimizationResult run_lbfgs(RunFrame frame, const CostFunction& cost, std::vector<double> x) {
  const OptimizerConfig& config = frame.config();
  const std::size_t n = x.size();
  // f0 seeds both the best point and the energy test's previous cost, so at t = 0 the printed ΔE
  // compares against the start.
  const double f0 = cost.evaluate(x);
  BestPoint best{f0, x};
  GradientEnergyTest test(f0);
  std::deque<CurvaturePair> pairs;
  std::vector<double> prev_x;
  std::vector<double> prev_g;

  for (std::uint64_t t = 0; t < config.max_iterations; ++t) {
    const double f = cost.evaluate(x);
    std::vector<double> g = cost.gradient(x, config.gradient_method);
    best.offer(f, x);

    // Breaking here leaves the tested point as the last record; a converged iteration takes no
    // step.
    if (close_gradient_energy_iteration(frame, test, "L-BFGS", t, f, x, g)) break;

    if (t >= 1) {
      CurvaturePair pair{std::vector<double>(n), std::vector<double>(n)};
      for (std::size_t j = 0; j < n; ++j) {
        pair.s[j] = x[j] - prev_x[j];
        pair.y[j] = g[check_index(j, g.size())] - prev_g[j];
      }
      pairs.push_back(std::move(pair));
      // Drops the oldest pair once there are eleven, so every step uses at most the ten newest.
      if (pairs.size() > kLbfgsMemory) pairs.pop_front();
    }

    const std::vector<double> r = lbfgs_direction(g, pairs);
    std::vector<double> x_new(n);
    for (std::size_t j = 0; j < n; ++j) x_new[j] = x[j] - r[check_index(j, r.size())] * config.learning_rate;

    // prev_x and prev_g feed the next iteration's pair; x and g are not read again in this
    // iteration.
    prev_x = std::move(x);
    prev_g = std::move(g);
    x = std::move(x_new);
  }
  return std::move(frame).finish(std::move(best.params), best.cost);
}

}  // namespace kvd::optimizer_detail
