#include "platform/random.hpp"

#include <pthread.h>

#include <array>
#include <cmath>
#include <memory>
#include <new>

#include "platform/at_fork.hpp"
#include "platform/failure.hpp"
#include "platform/once.hpp"

namespace kvd {
namespace {

Rng seeded_from_os() {
  std::random_device device;
  std::array<std::uint32_t, 8> words{};
  for (auto& w : words) w = device();
  std::seed_seq seq(words.begin(), words.end());
  return Rng(seq);
}

// A thread's generator, a heap object found through a thread-specific key: glibc would make a
// thread_local of a loaded library on the thread's first touch and end the process if it had no
// memory for it, where operator new throws std::bad_alloc. A generator seeded before the latest
// fork is seeded again, so that parent and child never share a stream.
struct Seeded {
  Rng rng = seeded_from_os();
  std::uint64_t generation = fork_generation();
};

constinit ForkSafeOnce key_made;
pthread_key_t seeded_key;

void free_seeded(void* seeded) { delete static_cast<Seeded*>(seeded); }

}  // namespace

Rng& thread_rng() {
  key_made.run([] {
    // Its failure is a lack of keys, which are memory of the process.
    if (pthread_key_create(&seeded_key, free_seeded) != 0) throw std::bad_alloc();
  });
  auto* seeded = static_cast<Seeded*>(pthread_getspecific(seeded_key));
  if (seeded == nullptr) {
    auto made = std::make_unique<Seeded>();
    if (pthread_setspecific(seeded_key, made.get()) != 0) throw std::bad_alloc();
    seeded = made.release();
  }
  if (const std::uint64_t now = fork_generation(); seeded->generation != now) {
    seeded->rng = seeded_from_os();
    seeded->generation = now;
  }
  return seeded->rng;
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
