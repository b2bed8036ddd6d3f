// Taking a mutex whose sections last well under a microsecond.
#pragma once

#include <mutex>

namespace kvd {

// Locks `mutex`, retrying for a moment before it blocks: for such short sections, sleeping and
// being woken costs far more than the wait.
inline std::unique_lock<std::mutex> lock_briefly(std::mutex& mutex) {
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return std::unique_lock(mutex);
}

}  // namespace kvd
