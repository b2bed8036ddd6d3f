// The MaxCut problem: the graph's cost matrix, the QAOA that solves it with fixed settings, and the
// solver that runs it and reads a node assignment from 100 shots of the prepared state.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "graph/korvelan.hpp"
#include "quantum/operator.hpp"
#include "vqa/qaoa.hpp"

namespace kvd {

// C = -L / 2 from the edge list: -0.5 on both diagonal entries of an edge's ends, +0.5 on the two
// off-diagonal entries. Edges with an end above 12 are skipped.
Operator maxcut_cost_matrix(const KorvelanGraph& graph);

// The shots that a MaxCut solve draws from its prepared state.
inline constexpr std::uint64_t kMaxCutShots = 100;

// The QAOA of a MaxCut solve on `graph`: its cost matrix, the exchange mixer, `depth` layer pairs,
// and Nelder-Mead for at most `max_iterations` iterations (tolerance 1e-6, energy tolerance 0.001,
// no progress lines).
QAOA maxcut_qaoa(const KorvelanGraph& graph, std::uint64_t depth, std::uint64_t max_iterations);

struct MaxCutMeta {
  std::uint64_t iterations = 0;
  double final_cost = 0.0;
  std::uint64_t depth = 0;
  std::pair<std::uint64_t, std::uint64_t> partition_sizes;  // (false flags, true flags)
  bool converged = false;
};

struct MaxCutResult {
  std::array<bool, kDim> assignment{};  // one flag per node, in node order
  MaxCutMeta meta;
  double cut_value = 0.0;  // -final_cost
  double approximation_ratio = 0.0;
};

struct MaxCutSolver {
  QAOA qaoa;
  // When set, the run's starting angles and shots come from a generator seeded with it, so a
  // seed repeats a solve bit for bit and leaves the thread's generator alone.
  std::optional<std::uint64_t> seed;
  std::uint64_t depth = 3;
  std::uint64_t max_iterations = 100;
  double tolerance = 1e-6;

  static MaxCutSolver make(const KorvelanGraph& graph);

  // Runs the QAOA once (printing its banner and report), draws kMaxCutShots shots from the
  // prepared state and marks the six most often drawn nodes (ties to the lower index) true.
  MaxCutResult solve() &&;
};

}  // namespace kvd
