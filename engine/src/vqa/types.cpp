/*
 * Maps each ansatz, optimizer and initial-state enumerator to the name the run banners print. Each
 * switch covers every listed enumerator. A value outside them, such as one cast from an unlisted
 * integer, falls through to "Unknown".
 */
#include "vqa/types.hpp"

namespace kvd {

std::string_view printed_name(AnsatzType t) {
  switch (t) {
    case AnsatzType::HardwareEfficient: return "HardwareEfficient";
    case AnsatzType::EfficientSU2: return "EfficientSU2";
    case AnsatzType::Korvelan: return "Korvelan";
  }
  return "Unknown";
}

std::string_view printed_name(OptimizerType t) {
  switch (t) {
    case OptimizerType::Adam: return "Adam";
    case OptimizerType::NelderMead: return "NelderMead";
    case OptimizerType::LBFGS: return "LBFGS";
    case OptimizerType::GradientDescent: return "GradientDescent";
  }
  return "Unknown";
}

std::string_view printed_name(InitialState s) {
  switch (s) {
    case InitialState::UniformSuperposition: return "UniformSuperposition";
    case InitialState::ClassicalGround: return "ClassicalGround";
    case InitialState::HartreeFock: return "HartreeFock";
    case InitialState::Random: return "Random";
  }
  return "Unknown";
}

}  // namespace kvd
