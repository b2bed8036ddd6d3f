/*
 * Writes the QAOA and VQE banners, trial lines and result reports to standard output, one
 * print_line per line, with print_rule lines between sections. Energies and costs print
 * fixed-point to 10 decimals; the optimum, the ratio and the relative error print to 6. The VQE
 * banner comes in three parts: the head puts a rule pair around the title, and print_vqe_settings
 * prints the closing rule. VQE::run therefore has to call the head, then the initial-state line,
 * then the settings.
 */
#include "vqa/report.hpp"

#include <cmath>
#include <format>

#include "platform/number_format.hpp"
#include "platform/stdout_line.hpp"

namespace kvd {

void print_qaoa_banner(const QAOA& qaoa, std::uint64_t num_params) {
  print_rule();
  print_line("  Quantum Approximate Optimization Algorithm (QAOA)");
  print_rule();
  print_line(std::format("QAOA Depth (p):         {}", qaoa.config.depth));
  print_line(std::format("Number of Parameters:   {}", num_params));
  print_line(std::format("Optimizer:              {}", printed_name(qaoa.config.optimizer_type)));
  // The optimum line appears only when a classical optimum is held.
  if (qaoa.classical_optimum)
    print_line("Classical Optimum:      " + format_fixed(*qaoa.classical_optimum, 6));
  print_rule();
}

void print_qaoa_report(const QAOAResult& result) {
  const OptimizationResult& o = result.optimization;
  print_rule();
  print_line("  QAOA Results");
  print_rule();
  print_line("Optimal Cost:           " + format_fixed(result.optimal_cost, 10));
  print_line("Approximation Ratio:    " + format_fixed(result.approximation_ratio, 6));
  print_line(std::format("Iterations:             {}", o.iterations));
  print_line(std::format("Converged:              {}", o.converged));
  print_line(std::format("Quantum Evaluations:    {}", o.function_evaluations));
  print_rule();
}

void print_vqe_banner_head(double classical_ground_energy) {
  print_rule();
  print_line("  Variational Quantum Eigensolver (VQE)");
  print_rule();
  print_line("Classical Ground State Energy: " + format_fixed(classical_ground_energy, 10));
}

void print_vqe_initial_state(InitialState initial_state) {
  print_line(std::format("Initial State: {}", printed_name(initial_state)));
}

void print_vqe_settings(const VQE& vqe, std::uint64_t num_params) {
  print_line(std::format("Ansatz Type: {}", printed_name(vqe.ansatz_type)));
  print_line(std::format("Ansatz Depth: {}", vqe.ansatz_depth));
  print_line(std::format("Number of Parameters: {}", num_params));
  print_line(std::format("Optimizer: {}", printed_name(vqe.optimizer_type)));
  // A single start prints nothing extra here; this line and the report's Random Starts line both
  // need two or more starts.
  if (vqe.num_random_starts >= 2)
    print_line(std::format("Multi-start: {} random initializations", vqe.num_random_starts));
  print_rule();
}

// k counts from 1, as run's trial loop does, so a three-start run prints "--- Trial 1/3 ---"
// through "--- Trial 3/3 ---".
void print_vqe_trial(std::uint64_t k, std::uint64_t num_random_starts) {
  // The blank line separates each trial's header from whatever was printed before it.
  print_line("");
  print_line(std::format("--- Trial {}/{} ---", k, num_random_starts));
}

void print_vqe_new_best(double energy) {
  print_line("  → New best energy: " + format_fixed(energy, 10));
}

// The relative error has no guard for a zero ground energy: it prints as inf, or NaN.
void print_vqe_report(const VQE& vqe, const VQEResult& result) {
  const OptimizationResult& o = result.optimization;
  const double e0 = result.classical_ground_energy;
  // Example: an error of 0.05 against e0 = -2.5 gives 0.05 / 2.5 * 100 = 2, which prints as
  // "2.000000%". The absolute value keeps the percentage positive when e0 is negative.
  const double relative_error = (result.error / std::abs(e0)) * 100.0;
  print_rule();
  print_line("  VQE Results");
  print_rule();
  print_line("VQE Ground Energy:      " + format_fixed(result.ground_state_energy, 10));
  print_line("Classical Ground:       " + format_fixed(e0, 10));
  print_line("Approximation Error:    " + format_fixed(result.error, 10));
  print_line("Relative Error:         " + format_fixed(relative_error, 6) + "%");
  print_line(std::format("Iterations:             {}", o.iterations));
  print_line(std::format("Converged:              {}", o.converged));
  print_line(std::format("Quantum Evaluations:    {}", o.function_evaluations));
  if (vqe.num_random_starts >= 2)
    print_line(std::format("Random Starts:          {}", vqe.num_random_starts));
  print_rule();
}

}  // namespace kvd
