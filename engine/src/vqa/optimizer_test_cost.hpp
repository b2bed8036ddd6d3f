// Test helpers for the optimizer: a cost function made from lambdas that logs every evaluation and
// counts gradient calls, a few standard costs, and runners that capture standard output.
#pragma once

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/failure.hpp"
#include "test_support/capture_fd.hpp"
#include "test_support/failure_text.hpp"
#include "vqa/cost_function.hpp"
#include "vqa/optimizer.hpp"

namespace kvd::optimizer_test {

using Point = std::vector<double>;

// A CostFunction whose value comes from a lambda. It records each evaluated point and each
// gradient call under one mutex, so reading the log never overlaps with the optimizer writing it.
class LambdaCost final : public CostFunction {
 public:
  using Fn = std::function<double(std::span<const double>)>;
  using GradFn = std::function<std::vector<double>(std::span<const double>)>;

  // Without `grad`, gradients come from the base class (parameter shift, forward difference or
  // zeros); with it, `grad` answers every method except NoGradient.
  explicit LambdaCost(Fn f, GradFn grad = {}) : f_(std::move(f)), grad_(std::move(grad)) {}

  // The point is logged before f_ runs, so it is recorded even when f_ throws.
  double evaluate(std::span<const double> params) const override {
    {
      std::lock_guard lock(mutex_);
      evaluated_.emplace_back(params.begin(), params.end());
    }
    return f_(params);
  }
  std::vector<double> gradient(std::span<const double> params, GradientMethod method) const override {
    {
      std::lock_guard lock(mutex_);
      ++gradient_calls_;
    }
    // A missing lambda and NoGradient both go to the base class, and the call is counted either
    // way.
    if (!grad_ || method == GradientMethod::NoGradient) return CostFunction::gradient(params, method);
    return grad_(params);
  }
  // Reports 0 whatever the length of the points passed in.
  std::uint64_t num_parameters() const override { return 0; }

  // Returns a copy taken under the lock, in evaluation order.
  std::vector<Point> evaluated() const {
    std::lock_guard lock(mutex_);
    return evaluated_;
  }
  int gradient_calls() const {
    std::lock_guard lock(mutex_);
    return gradient_calls_;
  }

 private:
  Fn f_;
  GradFn grad_;
  // mutable because evaluate and gradient are const overrides that still have to record their
  // calls.
  mutable std::mutex mutex_;
  mutable std::vector<Point> evaluated_;
  mutable int gradient_calls_ = 0;
};

// sum_i w_i (x_i - a_i)^2 with its analytic gradient.
inline std::shared_ptr<LambdaCost> quadratic(Point minimum, Point weights) {
  auto f = [=](std::span<const double> x) {
    double sum = 0.0;
    // weights and minimum are indexed by x's length, so they must be at least as long as every
    // point.
    for (std::size_t i = 0; i < x.size(); ++i) sum += weights[i] * (x[i] - minimum[i]) * (x[i] - minimum[i]);
    return sum;
  };
  auto g = [=](std::span<const double> x) {
    std::vector<double> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) out[i] = 2.0 * weights[i] * (x[i] - minimum[i]);
    return out;
  };
  return std::make_shared<LambdaCost>(f, g);
}

// A flat cost; without grad, every gradient comes from the base class.
inline std::shared_ptr<LambdaCost> constant(double value, LambdaCost::GradFn grad = {}) {
  return std::make_shared<LambdaCost>([=](std::span<const double>) { return value; }, std::move(grad));
}

inline OptimizerConfig config(std::uint64_t max_iterations, double tolerance, double energy_tolerance,
                              double learning_rate, bool verbose = false,
                              GradientMethod method = GradientMethod::FiniteDifference) {
  // The braces follow the field order: iterations, tolerance, energy tolerance, learning rate,
  // gradient method, verbose.
  return OptimizerConfig{max_iterations, tolerance, energy_tolerance, learning_rate, method, verbose};
}

struct Captured {
  OptimizationResult result;
  std::string out;
};

inline Captured run_captured(OptimizerType type, const OptimizerConfig& cfg,
                             std::shared_ptr<const CostFunction> cost, Point x0) {
  Captured c;
  VQAOptimizer opt{cfg, type};
  // fd 1 is captured, so verbose lines and convergence messages land in out. The caller's own
  // shared_ptr keeps the cost alive for inspection afterwards.
  c.out = test_support::capture_fd(1, [&] { c.result = opt.optimize(std::move(cost), std::move(x0)); });
  return c;
}

inline OptimizationResult run(OptimizerType type, const OptimizerConfig& cfg,
                              std::shared_ptr<const CostFunction> cost, Point x0) {
  return VQAOptimizer{cfg, type}.optimize(std::move(cost), std::move(x0));
}

using test_support::failure_text;

}  // namespace kvd::optimizer_test
