#include "platform/spare_blocks.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "platform/at_fork.hpp"
#include "platform/brief_lock.hpp"

namespace kvd {
namespace {

// The kept blocks of one size, each holding the address of the next in its first word, so that
// keeping one needs no memory of its own. An entry, once given a size, keeps it.
struct SizeList {
  std::size_t bytes = 0;  // 0: an entry of no size yet
  void* head = nullptr;
};

// Sizes kept at once at most (the caches' blocks come in a few dozen sizes); a block of yet
// another size is freed.
constexpr std::size_t kSizes = 512;  // a power of two

// Constant-initialised, so that no set-up of its own can be caught half-way by a fork.
struct Kept {
  std::mutex mutex;
  std::array<SizeList, kSizes> lists{};
  std::size_t bytes = 0;

  // The entry of `size`, or the empty entry where it goes (null: no room for another size).
  SizeList* entry(std::size_t size) {
    constexpr int kShift = 64 - std::countr_zero(kSizes);
    const auto start =
        static_cast<std::size_t>((static_cast<std::uint64_t>(size) * 0x9e3779b97f4a7c15) >> kShift);
    for (std::size_t k = 0; k < kSizes; ++k) {
      SizeList& list = lists[(start + k) % kSizes];
      if (list.bytes == size || list.bytes == 0) return &list;
    }
    return nullptr;
  }
};

constinit Kept kept;

void*& next_of(void* block) { return *static_cast<void**>(block); }

}  // namespace

// A forked child forgets the parent's blocks (a thread of the parent may have been changing the
// lists as it forked) and starts with none; the forgotten memory is the parent's copy.
void fork_hooks::spare_blocks_child() {
  new (&kept.mutex) std::mutex;
  kept.lists = {};
  kept.bytes = 0;
}

SpareBlock SpareBlock::try_make(std::size_t bytes) {
  SpareBlock block;
  if (bytes == 0) return block;
  if (bytes >= kSpareLeast) {
    const auto lock = lock_briefly(kept.mutex);
    if (SizeList* list = kept.entry(bytes); list != nullptr && list->head != nullptr) {
      block.data_ = std::exchange(list->head, next_of(list->head));
      block.bytes_ = bytes;
      kept.bytes -= bytes;
      return block;
    }
  }
  block.bytes_ = bytes;
  block.data_ = std::aligned_alloc(kBlockAlignment, block.held());
  if (block.data_ == nullptr) block.bytes_ = 0;
  return block;
}

SpareBlock::SpareBlock(std::size_t bytes) : SpareBlock(try_make(bytes)) {
  if (bytes != 0 && data_ == nullptr) throw std::bad_alloc();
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
  if (bytes_ >= kSpareLeast) {
    const auto lock = lock_briefly(kept.mutex);
    SizeList* list = kept.bytes + bytes_ <= kSpareLimit ? kept.entry(bytes_) : nullptr;
    if (list != nullptr) {
      list->bytes = bytes_;
      next_of(block) = std::exchange(list->head, block);
      kept.bytes += bytes_;
      return;
    }
  }
  std::free(block);
}

std::size_t spare_bytes() {
  const auto lock = lock_briefly(kept.mutex);
  return kept.bytes;
}

}  // namespace kvd
