// The derivative-free simplex method: n + 1 vertices reflected, expanded, contracted and shrunk
// until the spread of their costs falls below the tolerance.
#include <cmath>
#include <cstdint>
#include <format>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "platform/number_format.hpp"
#include "vqa/optimizer_frame.hpp"

namespace kvd::optimizer_detail {
namespace {

constexpr double kInitialStep = 0.1;

struct Vertex {
  std::vector<double> params;
  double cost;
};

// An ordered comparison of two costs; meeting a NaN is a failure.
bool cost_less(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) fail_missing_value();
  return a < b;
}

// Stable insertion sort by cost, ascending. With two or more vertices every vertex is compared
// at least once (vertex i with its left neighbour), so any NaN cost fails here.
void sort_simplex(std::vector<Vertex>& simplex) {
  for (std::size_t i = 1; i < simplex.size(); ++i) {
    for (std::size_t j = i; j > 0 && cost_less(simplex[j].cost, simplex[j - 1].cost); --j) {
      std::swap(simplex[j], simplex[j - 1]);
    }
  }
}

Vertex evaluated(const CostFunction& cost, std::vector<double> params) {
  const double f = cost.evaluate(params);
  return Vertex{std::move(params), f};
}

}  // namespace

OptimizationResult run_nelder_mead(RunFrame frame, const CostFunction& cost, std::vector<double> x) {
  const OptimizerConfig& config = frame.config();
  const std::size_t n = x.size();

  std::vector<Vertex> simplex;
  simplex.reserve(n + 1);
  simplex.push_back(evaluated(cost, x));
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<double> v = x;
    v[i] = v[i] + kInitialStep;
    simplex.push_back(evaluated(cost, std::move(v)));
  }

  for (std::uint64_t t = 0; t < config.max_iterations; ++t) {
    sort_simplex(simplex);
    const double f_b = simplex[0].cost;
    const double f_w = simplex[n].cost;
    const bool converged = frame.close_iteration(
        t, f_b, simplex[0].params, std::nullopt, 1,
        [&] { return std::format("Nelder-Mead Iter {}: best_cost = {}", t, format_fixed(f_b, 8)); },
        [&] { return std::abs(f_w - f_b) < config.tolerance ? Verdict::Converged : Verdict::Continue; });
    if (converged) {
      Vertex best = std::move(simplex[0]);
      return std::move(frame).finish(std::move(best.params), best.cost);
    }

    // Centroid of every vertex but the worst.
    std::vector<double> c(n, 0.0);
    for (std::size_t p = 0; p < n; ++p) {
      for (std::size_t j = 0; j < n; ++j) c[j] = simplex[p].params[j] + c[j];
    }
    for (std::size_t j = 0; j < n; ++j) c[j] = c[j] / static_cast<double>(n);

    const std::vector<double>& xw = simplex[n].params;
    std::vector<double> xr(n);
    for (std::size_t j = 0; j < n; ++j) xr[j] = (c[j] - xw[j]) + c[j];
    const double fr = cost.evaluate(xr);

    // With n = 0 there is no second-worst vertex.
    const double f_s = simplex[check_index(n - 1, simplex.size())].cost;
    if (fr < f_s && fr >= f_b) {
      simplex[n] = Vertex{std::move(xr), fr};
    } else if (fr < f_b) {
      std::vector<double> xe(n);
      for (std::size_t j = 0; j < n; ++j) xe[j] = (xr[j] - c[j]) + (xr[j] - c[j]) + c[j];
      const double fe = cost.evaluate(xe);
      simplex[n] = fe < fr ? Vertex{std::move(xe), fe} : Vertex{std::move(xr), fr};
    } else {
      std::vector<double> xc(n);
      for (std::size_t j = 0; j < n; ++j) xc[j] = (xw[j] - c[j]) * 0.5 + c[j];
      const double fc = cost.evaluate(xc);
      if (fc < f_w) {
        simplex[n] = Vertex{std::move(xc), fc};
      } else {
        const std::vector<double>& v0 = simplex[0].params;
        for (std::size_t i = 1; i <= n; ++i) {
          std::vector<double>& vi = simplex[i].params;
          for (std::size_t j = 0; j < n; ++j) vi[j] = (vi[j] - v0[j]) * 0.5 + v0[j];
          simplex[i].cost = cost.evaluate(vi);
        }
      }
    }
  }

  sort_simplex(simplex);
  Vertex best = std::move(simplex[0]);
  return std::move(frame).finish(std::move(best.params), best.cost);
}

}  // namespace kvd::optimizer_detail
