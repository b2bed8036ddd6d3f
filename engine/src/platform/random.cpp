#include "platform/random.hpp"

#include <array>
#include <cmath>

#include "platform/failure.hpp"

namespace kvd {
namespace {

Rng seeded_from_os() {
  std::random_device device;
  std::array<std::uint32_t, 8> words{};
  for (auto& w : words) w = device();
  std::seed_seq seq(words.begin(), words.end());
  return Rng(seq);
}

}  // namespace

Rng& thread_rng() {
  thread_local Rng rng = seeded_from_os();
  return rng;
}

double uniform(Rng& rng, double lo, double hi) {
  const double width = hi - lo;
  if (!std::isfinite(width)) fail(std::string(kUniformRangeText));
  // 53 random bits give u in [0, 1); rounding of lo + u * width can still reach hi.
  const double u = static_cast<double>(rng() >> 11) * 0x1.0p-53;
  const double x = lo + u * width;
  return x < hi ? x : std::nextafter(hi, lo);
}

}  // namespace kvd
