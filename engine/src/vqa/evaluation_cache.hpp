// The cost functions' memo of computed energies: the parameter vector's key, in its text form and
// in the compact form the cache stores, and the locked map from key to energy.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kvd {

// The key text of a parameter vector: each value in fixed-point with 10 digits, joined by ",".
std::string format_parameter_key(std::span<const double> params);

// A parameter vector's key as the cache stores it: two keys are equal exactly when the vectors'
// key texts are. One word per value (its rounded digits as an integer, or for NaN, the infinities
// and magnitudes of 2^28 and more, whose texts differ whenever their bits do, a tagged form of the
// bits without the sign), then the sign bits, 64 to a word; `hash` is computed with the words.
struct ParameterKey {
  std::vector<std::uint64_t> words;
  std::size_t hash = 0;

  friend bool operator==(const ParameterKey& a, const ParameterKey& b) {
    return a.hash == b.hash && a.words == b.words;
  }
};

// Fills `key` for `params`, reusing its storage.
void make_parameter_key(std::span<const double> params, ParameterKey& key);
// The key of `params` in fresh storage.
ParameterKey parameter_key(std::span<const double> params);

// Memo of computed costs. The entries are spread by hash over shards, each behind its own lock,
// so that the pool's workers rarely wait for one another; a lock is held only for the table
// operation itself and never while another is taken. A failure while a lock is held poisons the
// whole cache: every later lookup or insertion is then an internal failure.
//
// A shard is an open-addressed table of slots (hash, key, value), at most half full, and the keys'
// words in blocks that never move, each new block a quarter of what the shard holds: an entry
// allocates nothing of its own, and growing the table moves only the slots.
class EvaluationCache {
 public:
  std::optional<double> lookup(const ParameterKey& key) const;
  // Inserts or replaces.
  void insert(const ParameterKey& key, double value);
  std::size_t size() const;
  // The bytes the entries hold (slots, key blocks, the lists of blocks), with 16 bytes of the
  // allocator's own for each allocation; not the shards themselves.
  std::size_t bytes() const;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const std::uint64_t* key = nullptr;  // the word count, then the words; empty slot: null
    double value = 0.0;
  };
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::vector<Slot> slots;  // a power of two in size, or empty
    struct Block {
      std::unique_ptr<std::uint64_t[]> words;
      std::size_t size;
    };
    std::vector<Block> blocks;
    std::uint64_t* free_words = nullptr;  // the unused end of the last block
    std::size_t free_count = 0;
    std::size_t count = 0;

    const Slot* find(const ParameterKey& key) const;
    void insert(const ParameterKey& key, double value);
    void grow();
    const std::uint64_t* store(const std::vector<std::uint64_t>& words);
  };
  static constexpr std::size_t kShards = 32;

  Shard& shard_of(const ParameterKey& key) { return shards_[(key.hash >> 40) % kShards]; }
  const Shard& shard_of(const ParameterKey& key) const {
    return shards_[(key.hash >> 40) % kShards];
  }

  std::array<Shard, kShards> shards_;
  mutable std::atomic<bool> poisoned_{false};
};

}  // namespace kvd
