// Taking a mutex whose sections last well under a microsecond, and the processor's spin-wait hint.
#pragma once

#include <mutex>

namespace kvd {

// Tells the processor that the thread is waiting in a loop, so it spends less on the loop.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Locks `mutex`, retrying for a moment before it blocks: for such short sections, sleeping and
// being woken costs far more than the wait.
inline std::unique_lock<std::mutex> lock_briefly(std::mutex& mutex) {
  for (int attempt = 0; attempt < 256; ++attempt) {
    if (mutex.try_lock()) return std::unique_lock(mutex, std::adopt_lock);
    spin_pause();
  }
  return std::unique_lock(mutex);
}

}  // namespace kvd
