#include "vqa/evaluation_cache.hpp"

#include <algorithm>
#include <bit>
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
  key.words.resize(n + (n + 63) / 64);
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

// Each section checks the poison mark first and sets it when anything fails while it holds a
// lock, so a half-done update is never read.
std::optional<double> EvaluationCache::lookup(const ParameterKey& key) const {
  const Shard& shard = shard_of(key);
  const auto lock = lock_briefly(shard.mutex);
  if (poisoned_.load()) fail(std::string(kPoisonedLockText));
  try {
    const auto it = shard.entries.find(key);
    if (it == shard.entries.end()) return std::nullopt;
    return it->second;
  } catch (...) {
    poisoned_.store(true);
    throw;
  }
}

void EvaluationCache::insert(ParameterKey key, double value) {
  Shard& shard = shard_of(key);
  const auto lock = lock_briefly(shard.mutex);
  if (poisoned_.load()) fail(std::string(kPoisonedLockText));
  try {
    shard.entries.insert_or_assign(std::move(key), value);
  } catch (...) {
    poisoned_.store(true);
    throw;
  }
}

std::size_t EvaluationCache::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    const auto lock = lock_briefly(shard.mutex);
    if (poisoned_.load()) fail(std::string(kPoisonedLockText));
    total += shard.entries.size();
  }
  return total;
}

}  // namespace kvd
