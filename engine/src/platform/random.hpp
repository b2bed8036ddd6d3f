// Random numbers: the thread's generator, and uniform draws on a half-open range.
#pragma once

#include <random>

namespace kvd {

using Rng = std::mt19937_64;

// The calling thread's generator, seeded on first use from std::random_device; it lives as long as
// the thread, so a thread's sequence continues from one call to the next. In a forked child it is
// seeded afresh on its first use there.
Rng& thread_rng();

// A draw uniform in [lo, hi), never hi itself. A range whose width is not finite is the internal
// failure "uniform range is not finite".
double uniform(Rng& rng, double lo, double hi);

}  // namespace kvd
