// Memory blocks kept for reuse once their owners let them go. Fresh memory costs a page fault for
// each page on first use (over ten microseconds on some virtual machines), and malloc hands large
// freed regions back to the system, so a structure built anew for every run would fault all of
// its memory in every time. Blocks of kSpareLeast bytes and more are kept by size, up to
// kSpareLimit bytes in all (smaller ones malloc serves well from its per-thread caches); a
// forked child starts with none. Taking and keeping a block throw nothing and allocate nothing
// but the block itself, so a worker can store memory without the C++ runtime's exception state.
#pragma once

#include <cstddef>

namespace kvd {

inline constexpr std::size_t kSpareLeast = 4096;
inline constexpr std::size_t kSpareLimit = std::size_t{64} << 20;

// Blocks start and end on cache-line boundaries, so that no other memory shares a line with them:
// the threads that write a block never slow down the threads that write what lies beside it.
inline constexpr std::size_t kBlockAlignment = 64;

// An owned block of memory: a kept one of exactly the size asked for when there is one, else a
// new one from the C library. On release the block is kept for reuse, or freed when the limit is
// reached.
class SpareBlock {
 public:
  SpareBlock() = default;
  // Throws std::bad_alloc when there is no memory for the block.
  explicit SpareBlock(std::size_t bytes);
  // An empty block (data() null) when there is no memory for it; throws nothing of its own.
  static SpareBlock try_make(std::size_t bytes);
  ~SpareBlock();
  SpareBlock(SpareBlock&& other) noexcept;
  SpareBlock& operator=(SpareBlock&& other) noexcept;

  void* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }
  // The bytes the block takes: bytes() rounded up to whole cache lines.
  std::size_t held() const {
    return (bytes_ + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// The bytes kept now.
std::size_t spare_bytes();

}  // namespace kvd
