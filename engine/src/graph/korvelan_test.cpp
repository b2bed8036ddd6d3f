/*
 * Checks the standard graph's node table and its complete edge set in table order, and add_edge's
 * normalising and deduplication. It also checks degrees and the Laplacian on full and partial
 * graphs, the bounds failures, and that make repeats exactly.
 */
#include "graph/korvelan.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "platform/failure.hpp"

namespace kvd {
namespace {

// Cube corners are compared bit for bit against this literal, so kHalfEdge must hold exactly this
// double.
constexpr double kS = 0.7071067811865475;

TEST(KorvelanGraph, HasThirteenNodesAndEveryPairOnceInTableOrder) {
  const KorvelanGraph g = KorvelanGraph::make();
  ASSERT_EQ(g.nodes.size(), 13u);
  ASSERT_EQ(g.edges.size(), 78u);
  EXPECT_EQ(g.edges.front(), Edge(0, 1));
  EXPECT_EQ(g.edges[11], Edge(1, 6));  // (6,1) of the ring cycle, stored ordered
  EXPECT_EQ(g.edges[12], Edge(0, 7));
  EXPECT_EQ(g.edges[42], Edge(1, 4));  // first ring diameter
  EXPECT_EQ(g.edges.back(), Edge(6, 9));
  std::set<Edge> seen;
  for (const auto& [a, b] : g.edges) {
    EXPECT_LT(a, b);
    EXPECT_LE(b, 12u);
    // A failed insert would mean the same normalised pair was stored twice.
    EXPECT_TRUE(seen.insert({a, b}).second) << a << "," << b;
  }
  EXPECT_EQ(seen.size(), 78u);  // 13 * 12 / 2: the complete graph
}

TEST(KorvelanGraph, NodeTable) {
  const KorvelanGraph g = KorvelanGraph::make();
  const char* labels[] = {"v1 (C)",  "v2 (H1)", "v3 (H2)",  "v4 (H3)",  "v5 (H4)",
                          "v6 (H5)", "v7 (H6)", "v8 (Q1)",  "v9 (Q2)",  "v10 (Q3)",
                          "v11 (Q4)", "v12 (Q5)", "v13 (Q6)"};
  for (std::size_t k = 0; k < 13; ++k) {
    EXPECT_EQ(g.nodes[k].label, labels[k]);
    EXPECT_EQ(g.nodes[k].index, k);
    const NodeKind kind = k == 0 ? NodeKind::Center : k <= 6 ? NodeKind::Hexagon : NodeKind::Cube;
    EXPECT_EQ(g.nodes[k].kind, kind);
  }
  EXPECT_EQ(g.nodes[0].position, (std::array<double, 3>{0.0, 0.0, 0.0}));
  EXPECT_EQ(g.nodes[1].position, (std::array<double, 3>{1.0, 0.0, 0.0}));
  for (std::size_t k = 1; k <= 6; ++k) {
    const double a = (static_cast<double>(k - 1) * 6.283185307179586) / 6.0;
    // The angle is formed in the same order as in make, which is what lets exact equality hold for
    // cos and sin.
    EXPECT_EQ(g.nodes[k].position, (std::array<double, 3>{std::cos(a), std::sin(a), 0.0}));
  }
  EXPECT_EQ(g.nodes[7].position, (std::array<double, 3>{kS, kS, kS}));
  EXPECT_EQ(g.nodes[8].position, (std::array<double, 3>{kS, kS, -kS}));
  EXPECT_EQ(g.nodes[9].position, (std::array<double, 3>{kS, -kS, kS}));
  EXPECT_EQ(g.nodes[10].position, (std::array<double, 3>{kS, -kS, -kS}));
  EXPECT_EQ(g.nodes[11].position, (std::array<double, 3>{-kS, kS, kS}));
  EXPECT_EQ(g.nodes[12].position, (std::array<double, 3>{-kS, -kS, -kS}));
}

TEST(KorvelanGraph, AddEdgeIgnoresLoopsAndDuplicatesAndOrdersPairs) {
  KorvelanGraph g;
  g.add_edge(4, 4);
  EXPECT_TRUE(g.edges.empty());
  g.add_edge(2, 3);
  g.add_edge(3, 2);
  // (5, 2) is stored as (2, 5). The later (2, 3) and the reversed (3, 2) are dropped, leaving two
  // edges in first-insertion order.
  g.add_edge(5, 2);
  g.add_edge(2, 3);
  EXPECT_EQ(g.edges, (std::vector<Edge>{{2, 3}, {2, 5}}));
}

TEST(KorvelanGraph, DegreesAndLaplacian) {
  const KorvelanGraph g = KorvelanGraph::make();
  // In the complete 13-node graph each node meets the other 12.
  for (std::uint64_t d : g.degrees()) EXPECT_EQ(d, 12u);
  const RealMatrix l = g.laplacian();
  for (std::size_t c = 0; c < 13; ++c) {
    for (std::size_t r = 0; r < 13; ++r) {
      EXPECT_EQ(l[entry(r, c)], r == c ? 12.0 : -1.0) << r << "," << c;
    }
  }
}

TEST(KorvelanGraph, DegreesAndLaplacianOfPartialGraph) {
  // A default graph has no nodes, yet degrees and laplacian still span all kDim indices, so node
  // 12 here has degree 0 and an all-zero row.
  KorvelanGraph g;
  g.add_edge(0, 1);
  g.add_edge(1, 2);
  const auto d = g.degrees();
  EXPECT_EQ(d[0], 1u);
  EXPECT_EQ(d[1], 2u);
  EXPECT_EQ(d[2], 1u);
  EXPECT_EQ(d[12], 0u);
  const RealMatrix l = g.laplacian();
  EXPECT_EQ(l[entry(1, 1)], 2.0);
  EXPECT_EQ(l[entry(0, 1)], -1.0);
  EXPECT_EQ(l[entry(1, 0)], -1.0);
  EXPECT_EQ(l[entry(0, 2)], 0.0);
  EXPECT_EQ(l[entry(12, 12)], 0.0);
}

TEST(KorvelanGraph, OutOfRangeEndsFail) {
  KorvelanGraph g;
  // Assigning edges directly bypasses add_edge. degrees fails in check_index on the 13.
  // laplacian's own check runs before it calls degrees, hence the different message.
  g.edges = {{0, 1}, {2, 13}};
  try {
    (void)g.degrees();
    FAIL() << "degrees accepted an end above 12";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "index 13 is out of range for length 13");
  }
  try {
    (void)g.laplacian();
    FAIL() << "laplacian accepted an end above 12";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "Matrix index out of bounds.");
  }
  // Both ends are out of range, and the check on a already fails.
  g.edges = {{14, 15}};
  try {
    (void)g.laplacian();
    FAIL() << "laplacian accepted an end above 12";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(f.text(), "Matrix index out of bounds.");
  }
}

TEST(KorvelanGraph, TwoGraphsAreEqual) {
  // Equality compares labels, positions, kinds and edge order, so make must be deterministic down
  // to each double.
  EXPECT_EQ(KorvelanGraph::make(), KorvelanGraph::make());
}

}  // namespace
}  // namespace kvd
