// Records shared by the variational algorithms: the kinds, the optimizer's settings and results.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kvd {

enum class AnsatzType : std::uint8_t { HardwareEfficient = 0, EfficientSU2 = 1, Korvelan = 2 };
enum class OptimizerType : std::uint8_t { Adam = 0, NelderMead = 1, LBFGS = 2, GradientDescent = 3 };
enum class InitialState : std::uint8_t {
  UniformSuperposition = 0,
  ClassicalGround = 1,
  HartreeFock = 2,
  Random = 3,
};

// How a cost function's gradient is computed; any value other than 0 and 1 gives a zero gradient.
enum class GradientMethod : std::uint8_t { ParameterShift = 0, FiniteDifference = 1, NoGradient = 2 };

// The printed names: the variant names exactly.
std::string_view printed_name(AnsatzType t);
std::string_view printed_name(OptimizerType t);
std::string_view printed_name(InitialState s);

struct OptimizerConfig {
  std::uint64_t max_iterations = 0;
  double tolerance = 0.0;
  double energy_tolerance = 0.0;
  double learning_rate = 0.0;
  GradientMethod gradient_method = GradientMethod::ParameterShift;
  bool verbose = false;
};

struct IterationRecord {
  std::uint64_t iteration = 0;
  double cost = 0.0;
  std::vector<double> parameters;
  std::optional<double> gradient_norm;
  double elapsed_seconds = 0.0;
};

struct OptimizationResult {
  std::vector<double> params;
  std::vector<IterationRecord> history;
  std::uint64_t function_evaluations = 0;
  double cost = 0.0;
  std::uint64_t iterations = 0;
  bool converged = false;
};

}  // namespace kvd
