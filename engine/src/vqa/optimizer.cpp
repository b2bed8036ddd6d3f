/*
 * Dispatches VQAOptimizer::optimize to one of four method runs inside a fresh RunFrame. It also
 * defines the helpers those runs share: timing, dot product and gradient norm, the convergence
 * tests, best-point tracking, the frame's result and convergence lines, and the common closing
 * step of Adam and L-BFGS. Every run ends through RunFrame::finish, which takes the frame's
 * history and counts.
 */
#include "vqa/optimizer.hpp"

#include <cmath>
#include <cstdint>
#include <format>

#include "platform/failure.hpp"
#include "platform/number_format.hpp"
#include "vqa/optimizer_frame.hpp"

namespace kvd {
namespace optimizer_detail {

// Converts the whole-second and nanosecond parts separately. For example, 2.5 s gives 2 +
// 500000000 / 1e9.
double elapsed_seconds_since(std::chrono::steady_clock::time_point start) {
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - whole);
  return static_cast<double>(whole.count()) + static_cast<double>(rest.count()) / 1e9;
}

double dot(std::span<const double> a, std::span<const double> b) {
  // Starting from −0.0 leaves an empty sum at −0.0 and changes no other sum. Length comes from a,
  // so b must be at least as long.
  double sum = -0.0;
  for (std::size_t j = 0; j < a.size(); ++j) sum += a[j] * b[j];
  return sum;
}

// An empty gradient gives sqrt(−0.0) = −0.0.
double gradient_norm(std::span<const double> g) { return std::sqrt(dot(g, g)); }

// A NaN norm compares false and continues.
Verdict gradient_test(double norm, double tolerance) {
  return norm < tolerance ? Verdict::Converged : Verdict::Continue;
}

// The gradient test comes first, so a small gradient reports as gradient even when the energy test
// would also pass. prev_ advances only on Continue. An energy_tolerance of −1 can never pass,
// because |Δ| is never below it.
Verdict GradientEnergyTest::operator()(std::uint64_t t, double cost, double norm,
                                       const OptimizerConfig& config) {
  if (norm < config.tolerance) return Verdict::ConvergedOnGradient;
  if (t > 0 && std::abs(cost - prev_) < config.energy_tolerance) return Verdict::ConvergedOnEnergy;
  prev_ = cost;
  return Verdict::Continue;
}

// Strict less-than: an equal or NaN cost leaves the stored point.
void BestPoint::offer(double f, std::span<const double> x) {
  if (f < cost) {
    cost = f;
    params.assign(x.begin(), x.end());
  }
}

// For example, convergence at t = 4 reports 5 iterations; a run that never converges reports
// max_iterations. The rvalue qualifier moves the history out, so the frame ends once.
OptimizationResult RunFrame::finish(std::vector<double> params, double cost) && {
  OptimizationResult result;
  result.params = std::move(params);
  result.history = std::move(history_);
  result.function_evaluations = evaluations_;
  result.cost = cost;
  result.iterations = converged_at_ ? *converged_at_ + 1 : config_.max_iterations;
  result.converged = converged_at_.has_value();
  return result;
}

// close_iteration never passes Continue here; it shares the plain line with Converged.
void RunFrame::print_convergence(Verdict verdict, std::uint64_t iterations) {
  switch (verdict) {
    case Verdict::ConvergedOnGradient:
      print_line(std::format("Converged (gradient) after {} iterations", iterations));
      return;
    case Verdict::ConvergedOnEnergy:
      print_line(std::format("Converged (energy) after {} iterations", iterations));
      return;
    case Verdict::Converged:
    case Verdict::Continue:
      print_line(std::format("Converged after {} iterations", iterations));
      return;
  }
}

// The progress line is built before the test runs, so ΔE uses the previous cost the test holds
// before it may update prev_. The count is the nominal 2n + 1, not the cost's actual calls.
bool close_gradient_energy_iteration(RunFrame& frame, GradientEnergyTest& test,
                                     std::string_view method, std::uint64_t t, double f,
                                     const std::vector<double>& x, std::span<const double> g) {
  const double norm = gradient_norm(g);
  return frame.close_iteration(
      t, f, x, norm, gradient_iteration_evaluations(x.size()),
      [&] {
        return std::format("{} Iter {}: cost = {}, |∇| = {}, ΔE = {}", method, t,
                           format_fixed(f, 8), format_exp(norm, 6),
                           format_exp(std::abs(f - test.prev()), 6));
      },
      [&] { return test(t, f, norm, frame.config()); });
}

}  // namespace optimizer_detail

OptimizationResult VQAOptimizer::optimize(std::shared_ptr<const CostFunction> cost_function,
                                          std::vector<double> initial_params) const {
  using namespace optimizer_detail;
  // The frame keeps a reference to config, which outlives the run because this is a member call.
  RunFrame frame(config);
  const CostFunction& cost = *cost_function;
  switch (optimizer_type) {
    case OptimizerType::Adam:
      return run_adam(std::move(frame), cost, std::move(initial_params));
    case OptimizerType::NelderMead:
      return run_nelder_mead(std::move(frame), cost, std::move(initial_params));
    case OptimizerType::LBFGS:
      return run_lbfgs(std::move(frame), cost, std::move(initial_params));
    case OptimizerType::GradientDescent:
      return run_gradient_descent(std::move(frame), cost, std::move(initial_params));
  }
  // Reached only when optimizer_type holds none of the four enumerators.
  fail(std::format("unknown optimizer kind {}", static_cast<int>(optimizer_type)));
}

}  // namespace kvd
