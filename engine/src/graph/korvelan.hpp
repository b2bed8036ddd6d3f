// The Korvelan Cube: 13 labelled nodes (a centre, a ring of six, six cube corners), every pair
// joined, 78 edges.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quantum/operator.hpp"

namespace kvd {

enum class NodeKind : std::uint8_t { Center = 0, Hexagon = 1, Cube = 2 };

struct GraphNode {
  std::string label;
  std::uint64_t index = 0;
  std::array<double, 3> position{};
  NodeKind kind = NodeKind::Center;
  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

using Edge = std::pair<std::uint64_t, std::uint64_t>;

struct KorvelanGraph {
  std::vector<GraphNode> nodes;
  std::vector<Edge> edges;  // insertion order, each (smaller, larger)

  // The standard graph.
  static KorvelanGraph make();

  // Stores (min, max) unless a == b or the pair is already stored.
  void add_edge(std::uint64_t a, std::uint64_t b);
  // Entry k: the number of stored edges with k as an end.
  std::array<std::uint64_t, kDim> degrees() const;
  // L = D - A, column-major.
  RealMatrix laplacian() const;

  friend bool operator==(const KorvelanGraph&, const KorvelanGraph&) = default;
};

}  // namespace kvd
