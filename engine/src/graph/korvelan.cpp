/*
 * Builds the fixed 13-node graph and derives its degree vector and Laplacian from the edge list.
 * make pushes the nodes in index order: the centre, six ring nodes on the unit circle at z = 0,
 * then six cube corners. It then feeds each pair of kEdgeTable through add_edge, so the table
 * order becomes the stored order. degrees and laplacian read only the edges and bounds-check each
 * end against kDim, so they also work on a graph with no nodes.
 */
#include "graph/korvelan.hpp"

#include <cmath>
#include <format>
#include <initializer_list>

#include "platform/failure.hpp"
#include "platform/inverse_sqrt2.hpp"

namespace kvd {
namespace {

// The half-edge of the cube the corner nodes sit on (see platform/inverse_sqrt2.hpp).
constexpr double kHalfEdge = kInverseSqrt2Below;
constexpr double kTwoPi = 6.283185307179586;

// The edges in their stored order: centre to ring, ring cycle, centre to cube, cube pairs, ring to
// cube, ring diameters, then every remaining pair.
constexpr std::initializer_list<std::pair<int, int>> kEdgeTable = {
    // centre to ring
    {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6},
    // ring cycle
    {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1},
    // centre to cube
    {0, 7}, {0, 8}, {0, 9}, {0, 10}, {0, 11}, {0, 12},
    // cube pairs
    {7, 8}, {7, 9}, {7, 11}, {8, 10}, {8, 11}, {9, 10}, {9, 12}, {10, 12}, {11, 12}, {8, 9},
    {7, 12}, {10, 11},
    // ring to cube
    {1, 7}, {1, 8}, {2, 8}, {2, 10}, {3, 10}, {3, 12}, {4, 12}, {4, 9}, {5, 9}, {5, 7}, {6, 11},
    {6, 12},
    // ring diameters
    {1, 4}, {2, 5}, {3, 6},
    // all remaining pairs
    {1, 10}, {1, 12}, {2, 7}, {2, 12}, {3, 7}, {3, 9}, {4, 7}, {4, 10}, {5, 8}, {5, 12}, {6, 7},
    {6, 10}, {1, 3}, {1, 5}, {2, 4}, {2, 6}, {3, 5}, {4, 6}, {1, 9}, {2, 11}, {3, 8}, {4, 11},
    {5, 10}, {6, 8}, {7, 10}, {8, 12}, {9, 11}, {1, 11}, {2, 9}, {3, 11}, {4, 8}, {5, 11}, {6, 9},
};

}  // namespace

KorvelanGraph KorvelanGraph::make() {
  KorvelanGraph g;
  g.nodes.reserve(kDim);
  g.nodes.push_back({"v1 (C)", 0, {0.0, 0.0, 0.0}, NodeKind::Center});
  for (std::uint64_t index = 1; index <= 6; ++index) {
    std::string label = std::format("v{} (H{})", index + 1, index);
    // Ring node k sits at angle (k - 1) * 2π / 6, so index 1 lands at (1, 0, 0). The tests
    // recompute this exact expression and compare bit for bit, so its operation order must stay.
    const double angle = (static_cast<double>(index - 1) * kTwoPi) / 6.0;
    const double y = std::sin(angle);
    const double x = std::cos(angle);
    g.nodes.push_back({std::move(label), index, {x, y, 0.0}, NodeKind::Hexagon});
  }
  constexpr double s = kHalfEdge;
  constexpr std::array<std::array<double, 3>, 6> corners = {{
      {s, s, s}, {s, s, -s}, {s, -s, s}, {s, -s, -s}, {-s, s, s}, {-s, -s, -s},
  }};
  // Node index 7 takes corners[0] and the label "v8 (Q1)". The v number counts from 1 and the Q
  // number from the first cube node.
  for (std::uint64_t index = 7; index <= 12; ++index) {
    g.nodes.push_back({std::format("v{} (Q{})", index + 1, index - 6), index, corners[index - 7],
                       NodeKind::Cube});
  }
  // A pair written in reverse, such as {6, 1}, is stored as (1, 6).
  for (auto [a, b] : kEdgeTable) g.add_edge(static_cast<std::uint64_t>(a), static_cast<std::uint64_t>(b));
  return g;
}

// The pair is normalised before the linear search, so (3, 2) matches a stored (2, 3). The search
// makes building n edges cost O(n^2) comparisons.
void KorvelanGraph::add_edge(std::uint64_t a, std::uint64_t b) {
  if (a == b) return;
  const Edge e = a < b ? Edge{a, b} : Edge{b, a};
  for (const Edge& stored : edges) {
    if (stored == e) return;
  }
  edges.push_back(e);
}

std::array<std::uint64_t, kDim> KorvelanGraph::degrees() const {
  std::array<std::uint64_t, kDim> counts{};
  for (const auto& [a, b] : edges) {
    // An end of kDim or more makes check_index throw before any count is returned.
    counts[check_index(a, kDim)] += 1;
    counts[check_index(b, kDim)] += 1;
  }
  return counts;
}

RealMatrix KorvelanGraph::laplacian() const {
  RealMatrix adjacency{};
  for (const auto& [a, b] : edges) {
    // These checks run before degrees is called, so an out-of-range end fails with this message
    // rather than with check_index's.
    check(a < kDim, "Matrix index out of bounds.");
    check(b < kDim, "Matrix index out of bounds.");
    adjacency[entry(a, b)] = 1.0;
    adjacency[entry(b, a)] = 1.0;
  }
  const std::array<std::uint64_t, kDim> d = degrees();
  RealMatrix l{};
  // The fill is column-major. For the full graph each diagonal is 12 - 0 and each off-diagonal 0 -
  // 1.
  for (std::size_t c = 0; c < kDim; ++c) {
    for (std::size_t r = 0; r < kDim; ++r) {
      const double diag = r == c ? static_cast<double>(d[r]) : 0.0;
      l[entry(r, c)] = diag - adjacency[entry(r, c)];
    }
  }
  return l;
}

}  // namespace kvd
