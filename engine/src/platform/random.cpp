#include "platform/random.hpp"

#include <array>
#include <atomic>
#include <cmath>

#include "platform/at_fork.hpp"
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

// How many forks this process descends from since the first generator was made; a generator
// seeded before the latest fork is seeded again, so that parent and child never share a stream.
std::atomic<unsigned> forks{0};

void count_fork_in_child() { forks.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

Rng& thread_rng() {
  static const bool counting = [] {
    register_fork_handlers(nullptr, nullptr, count_fork_in_child);
    return true;
  }();
  (void)counting;
  struct Seeded {
    Rng rng = seeded_from_os();
    unsigned forks_seen = forks.load(std::memory_order_relaxed);
  };
  thread_local Seeded seeded;
  if (const unsigned now = forks.load(std::memory_order_relaxed); seeded.forks_seen != now) {
    seeded.rng = seeded_from_os();
    seeded.forks_seen = now;
  }
  return seeded.rng;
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
