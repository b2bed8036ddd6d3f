#include "platform/spare_blocks.hpp"

#include <mutex>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/at_fork.hpp"
#include "platform/brief_lock.hpp"
#include "platform/once.hpp"

namespace kvd {
namespace {

struct Kept {
  std::mutex mutex;
  std::unordered_map<std::size_t, std::vector<void*>> blocks;
  std::size_t bytes = 0;
};

Kept* kept = nullptr;
constinit ForkSafeOnce kept_made;

Kept* kept_blocks() {
  kept_made.run([] {
    ensure_fork_handlers();
    kept = new Kept;
  });
  return kept;
}

}  // namespace

// A forked child forgets the parent's blocks (a thread of the parent may have been changing the
// list as it forked) and starts an empty list; the forgotten memory is the parent's copy.
void fork_hooks::spare_blocks_child() {
  if (kept_made.done()) kept = new (std::nothrow) Kept;
}

SpareBlock::SpareBlock(std::size_t bytes) : bytes_(bytes) {
  if (bytes == 0) return;
  if (Kept* k = bytes >= kSpareLeast ? kept_blocks() : nullptr) {
    const auto lock = lock_briefly(k->mutex);
    if (const auto it = k->blocks.find(bytes); it != k->blocks.end() && !it->second.empty()) {
      data_ = it->second.back();
      it->second.pop_back();
      k->bytes -= bytes;
      return;
    }
  }
  data_ = ::operator new(bytes);
}

SpareBlock::~SpareBlock() { release(); }

SpareBlock::SpareBlock(SpareBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

SpareBlock& SpareBlock::operator=(SpareBlock&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void SpareBlock::release() noexcept {
  if (data_ == nullptr) return;
  void* block = std::exchange(data_, nullptr);
  if (Kept* k = bytes_ >= kSpareLeast ? kept : nullptr) {
    const auto lock = lock_briefly(k->mutex);
    if (k->bytes + bytes_ <= kSpareLimit) {
      try {
        k->blocks[bytes_].push_back(block);
        k->bytes += bytes_;
        return;
      } catch (...) {
        // No room to keep it: free it below.
      }
    }
  }
  ::operator delete(block);
}

std::size_t spare_bytes() {
  Kept* k = kept_blocks();
  if (k == nullptr) return 0;
  const auto lock = lock_briefly(k->mutex);
  return k->bytes;
}

}  // namespace kvd
