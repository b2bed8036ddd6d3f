// The banners and results reports that QAOA and VQE runs print to standard output, and the trial
// lines of a multi-start VQE run. QAOA's banner and both reports pad their labels to 24
// characters, so the values line up.
#pragma once

#include <cstdint>

#include "vqa/qaoa.hpp"
#include "vqa/vqe.hpp"

namespace kvd {

// Printed before the QAOA run builds its cost function.
void print_qaoa_banner(const QAOA& qaoa, std::uint64_t num_params);
void print_qaoa_report(const QAOAResult& result);

// The VQE banner comes in three parts, each printed once the step before it has succeeded, so
// that a failing step ends the output at the same line: the head before the initial state is
// prepared, the initial state's line before the ansatz objects are made (a depth too large
// fails there), the settings once the ansatz and cost function exist.
void print_vqe_banner_head(double classical_ground_energy);
void print_vqe_initial_state(InitialState initial_state);
void print_vqe_settings(const VQE& vqe, std::uint64_t num_params);

// Printed only by a run of two or more starts with verbose output.
void print_vqe_trial(std::uint64_t k, std::uint64_t num_random_starts);
void print_vqe_new_best(double energy);

void print_vqe_report(const VQE& vqe, const VQEResult& result);

}  // namespace kvd
