// The optimizer: Adam, Nelder-Mead, L-BFGS and gradient descent with momentum, in one frame of
// iterations, history records, progress lines and convergence tests.
#pragma once

#include <memory>
#include <vector>

#include "vqa/cost_function.hpp"
#include "vqa/types.hpp"

namespace kvd {

struct VQAOptimizer {
  OptimizerConfig config;
  OptimizerType optimizer_type = OptimizerType::Adam;

  // Minimises `cost_function` from `initial_params` with the chosen method.
  OptimizationResult optimize(std::shared_ptr<const CostFunction> cost_function,
                              std::vector<double> initial_params) const;
};

}  // namespace kvd
