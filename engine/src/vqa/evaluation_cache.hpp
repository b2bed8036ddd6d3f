// The cost functions' memo of computed energies: the parameter vector's key, in its text form and
// in the compact form the cache stores, and the locked map from key to energy.
#pragma once

#include <algorithm>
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

#include "platform/spare_blocks.hpp"

namespace kvd {

// The key text of a parameter vector: each value in fixed-point with 10 digits, joined by ",".
std::string format_parameter_key(std::span<const double> params);

// The words of a key: in place up to kInPlace of them (the keys of up to 126 parameters), else
// on the heap, so that a key built on a thread's stack allocates nothing.
class KeyWords {
 public:
  static constexpr std::size_t kInPlace = 128;

  // The words in place are left unwritten, so that making a key costs nothing in them.
  KeyWords() {}
  KeyWords(const KeyWords& other) { *this = other; }
  KeyWords& operator=(const KeyWords& other) {
    if (this != &other) {
      resize(other.size_);
      std::copy_n(other.data(), size_, data());
    }
    return *this;
  }

  // Makes room for n words; their values are unspecified until written.
  void resize(std::size_t n) {
    reserve(n);
    size_ = n;
  }
  void reserve(std::size_t n) {
    if (n > kInPlace && heap_.size() < n) heap_.resize(n);
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::uint64_t* data() { return size_ > kInPlace ? heap_.data() : in_place_.data(); }
  const std::uint64_t* data() const { return size_ > kInPlace ? heap_.data() : in_place_.data(); }
  std::uint64_t& operator[](std::size_t i) { return data()[i]; }
  const std::uint64_t& operator[](std::size_t i) const { return data()[i]; }
  const std::uint64_t* begin() const { return data(); }
  const std::uint64_t* end() const { return data() + size_; }

  friend bool operator==(const KeyWords& a, const KeyWords& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::size_t size_ = 0;
  std::array<std::uint64_t, kInPlace> in_place_;
  std::vector<std::uint64_t> heap_;
};

// A parameter vector's key as the cache stores it: two keys are equal exactly when the vectors'
// key texts are. One word per value (its rounded digits as an integer, or for NaN, the infinities
// and magnitudes of 2^28 and more, whose texts differ whenever their bits do, a tagged form of the
// bits without the sign), then the sign bits, 64 to a word; `hash` is computed with the words.
struct ParameterKey {
  KeyWords words;
  std::size_t hash = 0;

  friend bool operator==(const ParameterKey& a, const ParameterKey& b) {
    return a.hash == b.hash && a.words == b.words;
  }
};

// The words of the key of n values.
constexpr std::size_t parameter_key_words(std::size_t n) { return n + (n + 63) / 64; }

// Fills `key` for `params`, reusing its storage.
void make_parameter_key(std::span<const double> params, ParameterKey& key);
// The key of `params` in fresh storage.
ParameterKey parameter_key(std::span<const double> params);

// The words in which a key differs from a stored one, when there are at most four: as many as
// the key of a vector with one value changed can have (that value's word and its sign word)
// against the key of another such vector.
struct KeyDifference {
  static constexpr std::size_t kMost = 4;
  const std::uint64_t* stored = nullptr;  // the stored key's words, which the key has as many of
  std::size_t count = 0;
  std::array<std::size_t, kMost> at{};
  std::array<std::uint64_t, kMost> words{};
};

// The keys of a set of vectors that lie close together, such as the shifted copies of one point
// that a gradient evaluates: the first one stored in full, against which the others may be stored
// by their difference.
class KeyNeighbourhood {
 public:
  // The difference of `key` from the first stored key, if that is set and they differ in at most
  // KeyDifference::kMost words.
  std::optional<KeyDifference> difference(const ParameterKey& key) const;

 private:
  friend class EvaluationCache;
  std::atomic<const std::uint64_t*> first_{nullptr};  // the stored key's count, then its words
};

// Memo of computed costs. The entries are spread by hash over shards, each behind its own lock,
// so that the pool's workers rarely wait for one another; a lock is held only for the table
// operation itself (with the allocations it makes, and the shared writer's lock) and never while
// another shard's is taken. A failure while a lock is held poisons the whole cache: every later
// lookup or insertion is then an internal failure. Running out of memory there is no failure:
// the table and the records are left as they were, and try_insert says so (insert throws
// std::bad_alloc), so a worker stores entries without throwing or catching anything.
//
// A shard is an open-addressed table of slots (hash, key, value), at most half full. The keys'
// records live in blocks that never move, kept apart for each writer: each participant of a
// gradient's map stores through a writer of its own, so that records that different threads
// write never share memory, and evaluations outside a map share one writer behind a lock. Each
// new block holds a quarter of what the writer has stored. An entry allocates nothing of its own,
// and growing a table moves only its slots. Slots and blocks come from the spare blocks, so that
// the memory of a freed cache serves the next one. A record holds the key's words, or a stored
// key of the same neighbourhood and the few words that differ from it, so that a gradient's keys
// take a few words each instead of one per parameter.
class EvaluationCache {
 public:
  // The records one writer stores; only that writer adds to them. A cache line of its own, as the
  // participants' writers are written at once.
  class alignas(64) Writer {
   public:
    Writer() = default;
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

   private:
    friend class EvaluationCache;
    // Room for a record of `words` words, or null, with the records as they were, when there is
    // no memory for another block.
    std::uint64_t* room(std::size_t words);

    // The newest block. Each block starts with the one made before it (an empty block for the
    // first), so that the writer keeps its blocks without memory of its own.
    SpareBlock newest_;
    std::uint64_t* free_words_ = nullptr;  // the unused end of the newest block
    std::size_t free_count_ = 0;
    std::size_t count_ = 0;
  };

  EvaluationCache();
  std::optional<double> lookup(const ParameterKey& key) const;
  // Inserts or replaces, storing a new key's record through `writer`, or through the writer that
  // evaluations outside a map share when it is null. With a neighbourhood, the key is stored by
  // its difference from the neighbourhood's first stored key (`difference`, found before the
  // lock is taken) or, when the neighbourhood has none yet, in full as its first. False, with
  // the cache as it was, when there is no memory for the entry.
  [[nodiscard]] bool try_insert(const ParameterKey& key, double value, Writer* writer = nullptr,
                                KeyNeighbourhood* neighbourhood = nullptr,
                                const std::optional<KeyDifference>& difference = std::nullopt);
  // try_insert, throwing std::bad_alloc when there is no memory for the entry.
  void insert(const ParameterKey& key, double value, Writer* writer = nullptr,
              KeyNeighbourhood* neighbourhood = nullptr,
              const std::optional<KeyDifference>& difference = std::nullopt);
  // Writer k, made now if the cache has no such writer yet: the writer of the participant whose
  // slot is k in the gradient's map (maps on the process pool run one at a time).
  Writer* writer(std::size_t k);
  std::size_t size() const;
  // The bytes the entries hold (slots and record blocks), with 16 bytes of the allocator's own
  // for each allocation; not the fixed parts (the shards, and a few words for each writer). Only
  // while no insertion runs.
  std::size_t bytes() const;

 private:
  struct Slot {
    std::uint64_t hash = 0;
    const std::uint64_t* record = nullptr;  // empty slot: null
    double value = 0.0;
  };
  struct alignas(64) Shard {
    mutable std::mutex mutex;
    std::size_t count = 0;
    Slot* slots = nullptr;
    std::size_t slot_count = 0;  // a power of two, or 0
    SpareBlock slot_memory;

    const Slot* find(const ParameterKey& key) const;
    // Inserts the record of a key that is not there yet; false when there is no memory for it.
    bool insert(const ParameterKey& key, double value, Writer& writer,
                KeyNeighbourhood* neighbourhood, const std::optional<KeyDifference>& difference);
    // Doubles the table; false, with the table as it was, when there is no memory for it.
    bool grow();
  };
  static constexpr std::size_t kShards = 32;

  Shard& shard_of(const ParameterKey& key) { return shards_[(key.hash >> 40) % kShards]; }
  const Shard& shard_of(const ParameterKey& key) const {
    return shards_[(key.hash >> 40) % kShards];
  }

  std::array<Shard, kShards> shards_;
  mutable std::atomic<bool> poisoned_{false};
  mutable std::mutex writers_mutex_;  // guards `writers_`, and the shared writer's use
  std::vector<std::unique_ptr<Writer>> writers_;
  Writer shared_writer_;
};

}  // namespace kvd
