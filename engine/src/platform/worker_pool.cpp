#include "platform/worker_pool.hpp"

#include <cstdlib>
#include <string_view>
#include <thread>

namespace kvd {

std::size_t pool_size() {
  if (const char* env = std::getenv("KORVELAN_NUM_THREADS")) {
    std::string_view text(env);
    std::size_t value = 0;
    bool ok = !text.empty() && text.size() <= 6;
    for (char c : text) {
      if (c < '0' || c > '9') {
        ok = false;
        break;
      }
      value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    if (ok && value > 0) return value;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? hw : 1;
}

tbb::task_arena& process_arena() {
  static tbb::task_arena arena(static_cast<int>(pool_size()));
  return arena;
}

}  // namespace kvd
