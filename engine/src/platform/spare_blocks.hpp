// Memory blocks kept for reuse once their owners let them go. Fresh memory costs a page fault for
// each page on first use (over ten microseconds on some virtual machines), and malloc hands large
// freed regions back to the system, so a structure built anew for every run would fault all of
// its memory in every time. Blocks of kSpareLeast bytes and more are kept by size, up to
// kSpareLimit bytes in all (smaller ones malloc serves well from its per-thread caches); a
// forked child starts with none.
#pragma once

#include <cstddef>

namespace kvd {

inline constexpr std::size_t kSpareLeast = 4096;
inline constexpr std::size_t kSpareLimit = std::size_t{64} << 20;

// An owned block of memory: a kept one of exactly the size asked for when there is one, else a
// new one. On release the block is kept for reuse, or freed when the limit is reached.
class SpareBlock {
 public:
  SpareBlock() = default;
  explicit SpareBlock(std::size_t bytes);
  ~SpareBlock();
  SpareBlock(SpareBlock&& other) noexcept;
  SpareBlock& operator=(SpareBlock&& other) noexcept;

  void* data() const { return data_; }
  std::size_t bytes() const { return bytes_; }

 private:
  void release() noexcept;

  void* data_ = nullptr;
  std::size_t bytes_ = 0;
};

// The bytes kept now.
std::size_t spare_bytes();

}  // namespace kvd
