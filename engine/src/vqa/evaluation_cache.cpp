#include "vqa/evaluation_cache.hpp"

#include <algorithm>
#include <bit>
#include <memory>
#include <new>
#include <utility>

#include "platform/brief_lock.hpp"
#include "platform/failure.hpp"
#include "platform/number_format.hpp"

namespace kvd {

namespace {

constexpr int kKeyDigits = 10;

// Values from 2^28 on (and NaN and the infinities) are keyed by their bits: doubles that large lie
// at least 2^-24 apart, so two of them round to the same ten digits only when they are equal. Below
// it the rounded digits stay under 2^62, clear of the tag bit.
constexpr int kBitsKeyedExponent = 1023 + 28;
constexpr std::uint64_t kBitsTag = std::uint64_t{1} << 63;
constexpr std::uint64_t kSignBit = std::uint64_t{1} << 63;
constexpr std::uint64_t kCanonicalNaN = 0x7ff8000000000000;
constexpr std::uint64_t kInfinityBits = 0x7ff0000000000000;

// The word of one finite or infinite value, without its sign.
std::uint64_t value_word(double x, std::uint64_t magnitude) {
  if (static_cast<int>(magnitude >> 52) >= kBitsKeyedExponent) return kBitsTag | magnitude;
  return *fixed_point_units(x, kKeyDigits);
}

}  // namespace

std::string format_parameter_key(std::span<const double> params) {
  std::string key;
  key.reserve(params.size() * 16);
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (i > 0) key.push_back(',');
    append_fixed(key, params[i], kKeyDigits);
  }
  return key;
}

void make_parameter_key(std::span<const double> params, ParameterKey& key) {
  const std::size_t n = params.size();
  key.words.resize(parameter_key_words(n));
  std::uint64_t* words = key.words.data();
  std::uint64_t* signs = words + n;
  std::uint64_t h = 0x9e3779b97f4a7c15 ^ key.words.size();
  const auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xff51afd7ed558ccd;
    h ^= h >> 32;
  };
  for (std::size_t first = 0; first < n; first += 64) {
    // Sign bits of 64 values, one word; NaN's text has no sign, so NaN gives none.
    std::uint64_t sign_word = 0;
    const std::size_t count = std::min<std::size_t>(64, n - first);
    for (std::size_t j = 0; j < count; ++j) {
      const double x = params[first + j];
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
      const std::uint64_t magnitude = bits & ~kSignBit;
      std::uint64_t word = kBitsTag | kCanonicalNaN;
      if (magnitude <= kInfinityBits) {
        sign_word |= (bits >> 63) << j;
        word = value_word(x, magnitude);
      }
      words[first + j] = word;
      mix(word);
    }
    signs[first / 64] = sign_word;
  }
  for (std::size_t k = 0; k < (n + 63) / 64; ++k) mix(signs[k]);
  key.hash = static_cast<std::size_t>(h);
}

ParameterKey parameter_key(std::span<const double> params) {
  ParameterKey key;
  make_parameter_key(params, key);
  return key;
}

// ---- records ----
// A full record is the word count, then the words. A difference record is the word count with
// kDifferenceFlag and the number of differing words (in bits 56 to 59) in its first word, then
// the stored key it differs from, then each differing word's position and value.

namespace {

constexpr std::uint64_t kDifferenceFlag = std::uint64_t{1} << 63;
constexpr int kDifferenceShift = 56;
constexpr std::uint64_t kCountMask = (std::uint64_t{1} << kDifferenceShift) - 1;
constexpr std::size_t kFirstSlots = 2;

std::size_t word_count(const std::uint64_t* record) {
  return static_cast<std::size_t>(record[0] & kCountMask);
}

const std::uint64_t* words_of(const std::uint64_t* full_record) { return full_record + 1; }

// The empty slot where a new entry of `hash` goes in a table of mask + 1 slots.
template <class Slot>
Slot& empty_slot(Slot* slots, std::size_t mask, std::uint64_t hash) {
  std::size_t i = hash & mask;
  while (slots[i].record != nullptr) i = (i + 1) & mask;
  return slots[i];
}

bool same_key(const std::uint64_t* record, const KeyWords& words) {
  if (word_count(record) != words.size()) return false;
  if ((record[0] & kDifferenceFlag) == 0)
    return std::equal(words.begin(), words.end(), words_of(record));
  const std::size_t differing = (record[0] >> kDifferenceShift) & 0xf;
  const auto* stored = reinterpret_cast<const std::uint64_t*>(record[1]);
  const std::uint64_t* pairs = record + 2;
  for (std::size_t k = 0; k < differing; ++k) {
    if (words[pairs[2 * k]] != pairs[2 * k + 1]) return false;
  }
  for (std::size_t j = 0; j < words.size(); ++j) {
    if (words[j] == stored[j]) continue;
    bool listed = false;
    for (std::size_t k = 0; k < differing; ++k) listed = listed || pairs[2 * k] == j;
    if (!listed) return false;
  }
  return true;
}

}  // namespace

std::optional<KeyDifference> KeyNeighbourhood::difference(const ParameterKey& key) const {
  const std::uint64_t* first = first_.load(std::memory_order_acquire);
  if (first == nullptr || word_count(first) != key.words.size()) return std::nullopt;
  KeyDifference d;
  d.stored = words_of(first);
  for (std::size_t j = 0; j < key.words.size(); ++j) {
    if (key.words[j] == d.stored[j]) continue;
    if (d.count == KeyDifference::kMost) return std::nullopt;
    d.at[d.count] = j;
    d.words[d.count] = key.words[j];
    ++d.count;
  }
  return d;
}

// ---- one shard's table ----

const EvaluationCache::Slot* EvaluationCache::Shard::find(const ParameterKey& key) const {
  if (slot_count == 0) return nullptr;
  const std::size_t mask = slot_count - 1;
  for (std::size_t i = key.hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots[i];
    if (slot.record == nullptr) return nullptr;
    if (slot.hash == key.hash && same_key(slot.record, key.words)) return &slot;
  }
}

// Only the slots move, into memory that is allocated before anything changes.
bool EvaluationCache::Shard::grow() {
  const std::size_t size = slot_count == 0 ? kFirstSlots : 2 * slot_count;
  SpareBlock memory = SpareBlock::try_make(size * sizeof(Slot));
  if (memory.data() == nullptr) return false;
  Slot* grown = static_cast<Slot*>(memory.data());
  std::uninitialized_value_construct_n(grown, size);
  for (std::size_t k = 0; k < slot_count; ++k) {
    if (slots[k].record != nullptr) empty_slot(grown, size - 1, slots[k].hash) = slots[k];
  }
  slot_memory = std::move(memory);
  slots = grown;
  slot_count = size;
  return true;
}

namespace {

// A writer's block starts with the block made before it.
constexpr std::size_t kLinkWords = (sizeof(SpareBlock) + 7) / 8;

SpareBlock& older_block(const SpareBlock& block) { return *static_cast<SpareBlock*>(block.data()); }

}  // namespace

// A new block holds a quarter as many records of that size as the writer has stored (at least
// one), so the blocks' unused room stays within about a quarter of what the entries use.
std::uint64_t* EvaluationCache::Writer::room(std::size_t need) {
  if (free_count_ < need) {
    std::size_t size = kLinkWords + need * std::max<std::size_t>(1, count_ / 4);
    // A block large enough to be kept when freed is rounded up to a multiple of a sixteenth of
    // the power of two below its size (so at most a sixteenth more), so that the next cache,
    // whose writers store other counts, finds blocks of its sizes among those a freed cache left.
    if (size * sizeof(std::uint64_t) >= kSpareLeast) {
      const std::size_t unit = std::size_t{1} << (std::bit_width(size) - 5);
      size = (size + unit - 1) / unit * unit;
    }
    SpareBlock block = SpareBlock::try_make(size * sizeof(std::uint64_t));
    if (block.data() == nullptr) return nullptr;
    new (block.data()) SpareBlock(std::move(newest_));
    newest_ = std::move(block);
    free_words_ = static_cast<std::uint64_t*>(newest_.data()) + kLinkWords;
    free_count_ = size - kLinkWords;
  }
  std::uint64_t* at = free_words_;
  free_words_ += need;
  free_count_ -= need;
  ++count_;
  return at;
}

// Each block is let go after the one it holds, the older blocks.
EvaluationCache::Writer::~Writer() {
  while (newest_.data() != nullptr) {
    SpareBlock& held = older_block(newest_);
    SpareBlock older = std::move(held);
    held.~SpareBlock();
    newest_ = std::move(older);
  }
}

bool EvaluationCache::Shard::insert(const ParameterKey& key, double value, Writer& writer,
                                    KeyNeighbourhood* neighbourhood,
                                    const std::optional<KeyDifference>& difference) {
  if (2 * (count + 1) > slot_count && !grow()) return false;
  const std::size_t n = key.words.size();
  std::uint64_t* record = nullptr;
  if (difference) {
    check(difference->count <= KeyDifference::kMost, "a key difference holds at most 4 words");
    record = writer.room(2 + 2 * difference->count);
    if (record == nullptr) return false;
    record[0] = kDifferenceFlag |
                (static_cast<std::uint64_t>(difference->count) << kDifferenceShift) | n;
    record[1] = reinterpret_cast<std::uint64_t>(difference->stored);
    for (std::size_t k = 0; k < difference->count; ++k) {
      record[2 + 2 * k] = difference->at[k];
      record[3 + 2 * k] = difference->words[k];
    }
  } else {
    record = writer.room(n + 1);
    if (record == nullptr) return false;
    record[0] = n;
    std::copy(key.words.begin(), key.words.end(), record + 1);
    if (neighbourhood != nullptr) {
      const std::uint64_t* none = nullptr;
      neighbourhood->first_.compare_exchange_strong(none, record, std::memory_order_release,
                                                     std::memory_order_relaxed);
    }
  }
  empty_slot(slots, slot_count - 1, key.hash) = {key.hash, record, value};
  ++count;
  return true;
}

EvaluationCache::EvaluationCache() = default;

EvaluationCache::Writer* EvaluationCache::writer(std::size_t k) {
  const auto lock = lock_briefly(writers_mutex_);
  if (writers_.size() <= k) {
    writers_.reserve(k + 1);
    while (writers_.size() <= k) writers_.push_back(std::make_unique<Writer>());
  }
  return writers_[k].get();
}

// ---- the locked sections ----
// Each checks the poison mark first and sets it when anything fails while it holds a lock, so a
// half-done update is never read.

std::optional<double> EvaluationCache::lookup(const ParameterKey& key) const {
  const Shard& shard = shard_of(key);
  const auto lock = lock_briefly(shard.mutex);
  if (poisoned_.load()) fail(std::string(kPoisonedLockText));
  const Slot* found = shard.find(key);
  if (found == nullptr) return std::nullopt;
  return found->value;
}

bool EvaluationCache::try_insert(const ParameterKey& key, double value, Writer* writer,
                                 KeyNeighbourhood* neighbourhood,
                                 const std::optional<KeyDifference>& difference) {
  Shard& shard = shard_of(key);
  const auto lock = lock_briefly(shard.mutex);
  if (poisoned_.load()) fail(std::string(kPoisonedLockText));
  try {
    if (const Slot* found = shard.find(key)) {
      const_cast<Slot*>(found)->value = value;
      return true;
    }
    if (writer != nullptr) return shard.insert(key, value, *writer, neighbourhood, difference);
    const auto shared = lock_briefly(writers_mutex_);
    return shard.insert(key, value, shared_writer_, neighbourhood, difference);
  } catch (...) {
    poisoned_.store(true);
    throw;
  }
}

void EvaluationCache::insert(const ParameterKey& key, double value, Writer* writer,
                             KeyNeighbourhood* neighbourhood,
                             const std::optional<KeyDifference>& difference) {
  if (!try_insert(key, value, writer, neighbourhood, difference)) throw std::bad_alloc();
}

std::size_t EvaluationCache::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    const auto lock = lock_briefly(shard.mutex);
    if (poisoned_.load()) fail(std::string(kPoisonedLockText));
    total += shard.count;
  }
  return total;
}

std::size_t EvaluationCache::bytes() const {
  constexpr std::size_t kAllocation = 16;
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    const auto lock = lock_briefly(shard.mutex);
    if (poisoned_.load()) fail(std::string(kPoisonedLockText));
    if (shard.slot_count > 0) total += shard.slot_memory.held() + kAllocation;
  }
  const auto lock = lock_briefly(writers_mutex_);
  const auto writer_bytes = [&](const Writer& writer) {
    for (const SpareBlock* block = &writer.newest_; block->data() != nullptr;
         block = &older_block(*block)) {
      total += block->held() + kAllocation;
    }
  };
  for (const auto& writer : writers_) writer_bytes(*writer);
  writer_bytes(shared_writer_);
  return total;
}

}  // namespace kvd
