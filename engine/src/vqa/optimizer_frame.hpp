// What the optimizer's methods share: the run's clock, history and evaluation count; the closing
// steps of every iteration (record, count, progress line, convergence test, in that order); the
// best-point rule; the convergence tests; and the dot product and gradient norm.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/stdout_line.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/types.hpp"

namespace kvd::optimizer_detail {

// Seconds since `start` on the monotonic clock: whole seconds plus the remaining nanoseconds.
double elapsed_seconds_since(std::chrono::steady_clock::time_point start);

// Products added in index order over `a`'s length, from -0.0.
double dot(std::span<const double> a, std::span<const double> b);

// The square root of the squared components added in index order from -0.0 (so -0.0 when empty).
double gradient_norm(std::span<const double> g);

// The outcome of a convergence test; the two named passes print their reason.
enum class Verdict { Continue, Converged, ConvergedOnGradient, ConvergedOnEnergy };

// Gradient descent's test: |grad| < tolerance, strictly (NaN fails).
Verdict gradient_test(double norm, double tolerance);

// Adam's and L-BFGS's test: the gradient norm first, then (from t = 1) the change of the cost
// against the previous iteration's; a failing test makes this iteration's cost the previous one.
class GradientEnergyTest {
 public:
  explicit GradientEnergyTest(double prev) : prev_(prev) {}
  double prev() const { return prev_; }
  Verdict operator()(std::uint64_t t, double cost, double norm, const OptimizerConfig& config);

 private:
  double prev_;
};

// The lowest cost seen and the point it was evaluated at; an equal or NaN cost never replaces it.
struct BestPoint {
  double cost;
  std::vector<double> params;
  void offer(double f, std::span<const double> x);
};

// One optimize call's clock, history and count, and how it ends.
class RunFrame {
 public:
  explicit RunFrame(const OptimizerConfig& config)
      : config_(config), start_(std::chrono::steady_clock::now()) {}

  const OptimizerConfig& config() const { return config_; }

  // Closes iteration t: appends its record, adds `evaluations` to the count, prints
  // `progress_line()` when verbose and t is a multiple of 10, then runs `test()`. Returns true
  // when the test passed, after printing the convergence line when verbose.
  template <class Line, class Test>
  bool close_iteration(std::uint64_t t, double cost, std::vector<double> parameters,
                       std::optional<double> norm, std::uint64_t evaluations, Line&& progress_line,
                       Test&& test) {
    history_.push_back(IterationRecord{t, cost, std::move(parameters), norm,
                                       elapsed_seconds_since(start_)});
    evaluations_ += evaluations;
    if (config_.verbose && t % 10 == 0) print_line(progress_line());
    const Verdict verdict = test();
    if (verdict == Verdict::Continue) return false;
    converged_at_ = t;
    if (config_.verbose) print_convergence(verdict, t + 1);
    return true;
  }

  // The result: `params` and `cost` with the history, the count, and the iteration count and flag
  // of how the run ended.
  OptimizationResult finish(std::vector<double> params, double cost) &&;

 private:
  static void print_convergence(Verdict verdict, std::uint64_t iterations);

  const OptimizerConfig& config_;
  std::chrono::steady_clock::time_point start_;
  std::vector<IterationRecord> history_;
  std::uint64_t evaluations_ = 0;
  std::optional<std::uint64_t> converged_at_;
};

// The nominal count of one gradient-method iteration: 2n + 1.
inline std::uint64_t gradient_iteration_evaluations(std::size_t n) { return 2 * std::uint64_t{n} + 1; }

// Closes iteration t of Adam or L-BFGS: records x with cost f and the norm of gradient g, prints
// their progress line "<method> Iter t: cost = .., |∇| = .., ΔE = .." when due, then runs `test`.
bool close_gradient_energy_iteration(RunFrame& frame, GradientEnergyTest& test,
                                     std::string_view method, std::uint64_t t, double f,
                                     const std::vector<double>& x, std::span<const double> g);

// Adam's bias-correction exponent for iteration t: the low 32 bits of t plus one, wrapping, read
// as a signed 32-bit value. The method counts its steps in a 32-bit integer; taking the wrap
// explicitly keeps every t defined (no signed overflow) and every step the method's own, even in
// a run longer than 2^31 - 1 iterations, where the exponent turns negative.
double adam_bias_exponent(std::uint64_t t);

// L-BFGS's memory: one curvature pair, the step s and the gradient change y.
struct CurvaturePair {
  std::vector<double> s;
  std::vector<double> y;
};

inline constexpr std::size_t kLbfgsMemory = 10;

// The two-loop recursion: the direction r (the step is -learning_rate * r) from gradient `g` and
// the pairs, oldest first. `g` has at least as many components as each pair's vectors.
std::vector<double> lbfgs_direction(std::span<const double> g,
                                    const std::deque<CurvaturePair>& pairs);

// The four methods, each run inside `frame` from the starting point `x`.
OptimizationResult run_adam(RunFrame frame, const CostFunction& cost, std::vector<double> x);
OptimizationResult run_nelder_mead(RunFrame frame, const CostFunction& cost, std::vector<double> x);
OptimizationResult run_lbfgs(RunFrame frame, const CostFunction& cost, std::vector<double> x);
OptimizationResult run_gradient_descent(RunFrame frame, const CostFunction& cost,
                                        std::vector<double> x);

}  // namespace kvd::optimizer_detail
