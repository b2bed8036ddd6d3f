// The cost functions' memo of computed energies: the parameter vector's key, in its text form and
// in the compact form the cache stores, and the locked map from key to energy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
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

// Memo of computed costs behind one lock, which is held only for the map operation itself. A
// failure while the lock is held poisons it: every later lookup or insertion is then an internal
// failure.
class EvaluationCache {
 public:
  std::optional<double> lookup(const ParameterKey& key) const;
  // Inserts or replaces.
  void insert(ParameterKey key, double value);
  std::size_t size() const;

 private:
  struct StoredHash {
    std::size_t operator()(const ParameterKey& key) const { return key.hash; }
  };

  mutable std::mutex mutex_;
  mutable bool poisoned_ = false;
  std::unordered_map<ParameterKey, double, StoredHash> entries_;
};

}  // namespace kvd
