// The evaluation cache and its key: the compact key against the key text it stands for, and the
// cache's lock sections.
#include "vqa/evaluation_cache.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <numbers>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/failure.hpp"
#include "test_support/capture_fd.hpp"
#include "test_support/failing_allocation.hpp"
#include "test_support/failure_text.hpp"

namespace kvd {
namespace {

using test_support::fail_next_allocation;
using test_support::failure_text;

TEST(ParameterKey, FixedPointWithTenDigitsJoinedByCommas) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::vector<double> params;
    std::string key;
  };
  const Case cases[] = {
      {{}, ""},
      {{0.5, -0.25, 0.0}, "0.5000000000,-0.2500000000,0.0000000000"},
      {{-0.0, -1e-11}, "-0.0000000000,-0.0000000000"},
      {{std::ldexp(1.0, -11), 3 * std::ldexp(1.0, -11)}, "0.0004882812,0.0014648438"},
      {{std::numbers::pi / 2}, "1.5707963268"},
      {{std::nan(""), inf, -inf}, "NaN,inf,-inf"},
      {{1e20}, "100000000000000000000.0000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_parameter_key(c.params), c.key);
}

// Values whose texts are hard to tell apart: halfway cases and their neighbours, values that round
// to zero of either sign, the edges of the integer form, the largest magnitudes, subnormals, NaNs
// with other payloads and signs, and the infinities; each with both signs.
std::vector<double> hard_values() {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  std::vector<double> base = {
      0.0, 1e-11, 4.9999999999e-11, 5e-11, 5.0000000001e-11, 1e-10, 1.5e-10, 0.3, 0.300000000001,
      0.29999999995, 0.30000000005, 1.0, std::numbers::pi / 2, 12345.67890123455,
      std::ldexp(1.0, 28), std::ldexp(1.0, 30), std::ldexp(1.0, 53), 1e20,
      std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
      std::numeric_limits<double>::denorm_min(), 3 * std::numeric_limits<double>::denorm_min(),
      kInf, std::numeric_limits<double>::quiet_NaN(), std::bit_cast<double>(0x7ff0000000000001ull),
      std::bit_cast<double>(0x7fffffffffffffffull)};
  // Odd multiples of 2^-11 lie exactly halfway between two tenth-digit values.
  for (int k = 0; k < 40; ++k) base.push_back((2 * k + 1) * std::ldexp(1.0, -11));
  for (int k = 0; k < 10; ++k) base.push_back(1000.0 + (2 * k + 1) * std::ldexp(1.0, -11));
  base.push_back(std::ldexp(1.0, 28) - std::ldexp(1.0, -11));
  std::vector<double> out;
  for (double x : base) {
    for (double y : {x, std::nextafter(x, kInf), std::nextafter(x, -kInf),
                     std::nextafter(std::nextafter(x, kInf), kInf)}) {
      out.push_back(y);
      out.push_back(-y);
    }
  }
  return out;
}

// Random bit patterns: some over the whole range, most with exponents around the integer form's
// reach, where rounding and the switch to keying by bits happen.
std::vector<double> random_values(std::size_t count) {
  std::mt19937_64 gen(99);
  std::uniform_int_distribution<int> exponent(1023 - 40, 1023 + 34);
  std::vector<double> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits = gen();
    if (i % 4 != 0) {
      bits = (bits & 0x800fffffffffffffull) |
             (static_cast<std::uint64_t>(exponent(gen)) << 52);
    }
    out.push_back(std::bit_cast<double>(bits));
  }
  return out;
}

// Two one-value vectors share a key exactly when their texts are equal, and equal keys hash alike.
TEST(ParameterKey, EqualExactlyWhenTheTextsAre) {
  std::vector<double> values = hard_values();
  const std::vector<double> random = random_values(1500);
  values.insert(values.end(), random.begin(), random.end());
  std::vector<std::string> texts;
  std::vector<ParameterKey> keys;
  for (double x : values) {
    texts.push_back(format_parameter_key({&x, 1}));
    keys.push_back(parameter_key({&x, 1}));
  }
  std::size_t shared = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = i + 1; j < values.size(); ++j) {
      const bool same_text = texts[i] == texts[j];
      ASSERT_EQ(keys[i] == keys[j], same_text) << texts[i] << " / " << texts[j];
      if (same_text) {
        ASSERT_EQ(keys[i].hash, keys[j].hash);
        shared += std::bit_cast<std::uint64_t>(values[i]) != std::bit_cast<std::uint64_t>(values[j]);
      }
    }
  }
  // The table holds distinct values that share a text (0.3 and 0.300000000001, -0.0 and -1e-11,
  // NaNs of every payload); without them the check above would prove little.
  EXPECT_GT(shared, 100u);
}

// Whole vectors: lengths, the sign words beyond 64 values, and a difference in one place only.
TEST(ParameterKey, VectorsShareAKeyExactlyWhenTheirTextsAre) {
  std::vector<double> long_a(65, 0.25), long_b(65, 0.25);
  long_b[64] = 0.25000000000001;
  std::vector<double> long_c = long_a;
  long_c[64] = -0.0;
  std::vector<double> long_d = long_a;
  long_d[64] = 0.0;
  std::vector<double> long_e = long_a;
  long_e[63] = -0.25;
  const std::vector<std::vector<double>> vectors = {
      {},          {0.0},       {-0.0},     {0.0, 0.0}, {0.3, -1e-11}, {0.300000000001, -0.0},
      {0.3, 0.0},  long_a,      long_b,     long_c,     long_d,        long_e,
      std::vector<double>(64, 0.25),        std::vector<double>(128, -0.0),
      std::vector<double>(129, -0.0)};
  for (const auto& a : vectors) {
    for (const auto& b : vectors) {
      EXPECT_EQ(parameter_key(a) == parameter_key(b), format_parameter_key(a) == format_parameter_key(b))
          << format_parameter_key(a) << " / " << format_parameter_key(b);
    }
  }
}

TEST(ParameterKey, RefilledStorageGivesTheFreshKey) {
  ParameterKey key;
  make_parameter_key(std::vector<double>(100, -3.5), key);
  const std::vector<double> p = {0.5, -0.25};
  make_parameter_key(p, key);
  EXPECT_EQ(key, parameter_key(p));
  EXPECT_EQ(key.hash, parameter_key(p).hash);
}

// The cache counts one entry per distinct text, as a memo keyed by the texts would.
TEST(EvaluationCache, HoldsOneEntryPerDistinctKeyText) {
  EvaluationCache cache;
  std::set<std::string> texts;
  const std::vector<double> values = hard_values();
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::vector<double> one = {values[i]};
    const std::vector<double> two = {values[i], values[(i * 7) % values.size()]};
    for (const std::vector<double>* p : {&one, &two}) {
      cache.insert(parameter_key(*p), static_cast<double>(i));
      texts.insert(format_parameter_key(*p));
    }
  }
  EXPECT_EQ(cache.size(), texts.size());
  EXPECT_LT(texts.size(), 2 * values.size());
}

TEST(EvaluationCache, InsertReplacesAndLookupFindsOnlyStoredKeys) {
  EvaluationCache cache;
  const std::vector<double> a = {0.3}, rounds_like_a = {0.300000000001}, b = {-0.3};
  EXPECT_EQ(cache.lookup(parameter_key(a)), std::nullopt);
  cache.insert(parameter_key(a), 1.5);
  cache.insert(parameter_key(rounds_like_a), 2.5);
  EXPECT_EQ(cache.lookup(parameter_key(a)), 2.5);
  EXPECT_EQ(cache.lookup(parameter_key(b)), std::nullopt);
  EXPECT_EQ(cache.size(), 1u);
}

// The key of `p`; with `weak`, its hash is replaced by one that most keys share, so that every
// lookup compares it with many stored keys.
ParameterKey key_of(const std::vector<double>& p, bool weak = false) {
  ParameterKey key = parameter_key(p);
  if (weak) key.hash = key.words.empty() ? 0 : key.words[0] % 3;
  return key;
}

// Inserts `p` as a gradient's evaluation does: by its difference from the neighbourhood's first
// stored key when it has one.
void insert_near(EvaluationCache& cache, KeyNeighbourhood& near, const std::vector<double>& p,
                 double value, bool weak = false) {
  const ParameterKey key = key_of(p, weak);
  cache.insert(key, value, nullptr, &near, near.difference(key));
}

// What the entries hold stays within the bound that run_vqe's refusal counts on: an entry of n
// parameters takes at most 10n + 10 * ceil(n / 64) + 120 bytes, less than 14n + 64 for every
// n >= 26, whatever the count, as the table doubles and the blocks are added.
TEST(EvaluationCache, AnEntryTakesAtMostTheBoundedBytes) {
  const auto bound = [](std::size_t n) { return 10 * n + 10 * ((n + 63) / 64) + 120; };
  for (const auto& [n, count] : {std::pair<std::size_t, std::size_t>{26, 3000}, {39, 3000},
                                {52, 60000}, {65, 2000}, {260, 1000}}) {
    ASSERT_LT(bound(n), 14 * n + 64);
    EvaluationCache cache;
    std::vector<double> p(n, 0.25);
    for (std::size_t e = 1; e <= count; ++e) {
      p[e % n] = p[e % n] + 1.0;
      cache.insert(parameter_key(p), 0.0);
      if (e < 4000 || e % 997 == 0 || e == count) {
        ASSERT_EQ(cache.size(), e);
        ASSERT_LE(cache.bytes(), e * bound(n)) << "n = " << n << ", entries = " << e;
      }
    }
  }
  // Gradients' keys, each stored by its difference from the gradient's first.
  for (const std::size_t n : {26, 52, 208}) {
    EvaluationCache cache;
    std::vector<double> p(n, 0.1);
    std::size_t entries = 0;
    for (int g = 0; g < 60; ++g) {
      p[g % n] = p[g % n] + 0.01;
      KeyNeighbourhood near;
      for (std::size_t i = 0; i < n; ++i) {
        for (double shift : {1.5707963267948966, -1.5707963267948966}) {
          std::vector<double> q = p;
          q[i] = q[i] + shift;
          insert_near(cache, near, q, 1.0);
          ++entries;
          ASSERT_LE(cache.bytes(), entries * bound(n)) << "n = " << n << ", entries = " << entries;
        }
      }
    }
    ASSERT_EQ(cache.size(), entries);
  }
}

// Keys stored by their difference from a neighbour behave as keys stored in full: against a memo
// keyed by the texts, over vectors that differ from one point in one to five places, by values
// that round alike or apart, across the sign words of long vectors; and again with hashes that
// nearly all keys share, so that the stored keys are told apart by their words alone.
TEST(EvaluationCache, KeysStoredByTheirDifferenceMatchExactlyTheirTexts) {
  std::mt19937_64 gen(7);
  const std::vector<double> shifts = {1.5707963267948966, -1.5707963267948966, 1e-7, 1e-12,
                                      -0.3, 0.0};
  for (const auto& [n, weak] : {std::pair<std::size_t, bool>{1, false}, {3, false}, {26, false},
                                {64, false}, {65, false}, {130, false}, {3, true}, {26, true},
                                {65, true}, {130, true}}) {
    std::vector<double> point(n);
    for (std::size_t j = 0; j < n; ++j) point[j] = 0.05 * static_cast<double>(j % 7) - 0.1;
    EvaluationCache cache;
    std::map<std::string, double> memo;
    for (int round = 0; round < 6; ++round) {
      KeyNeighbourhood near;
      for (int k = 0; k < 120; ++k) {
        std::vector<double> p = point;
        const std::size_t changes = 1 + gen() % 5;
        for (std::size_t c = 0; c < changes; ++c) {
          const std::size_t j = gen() % n;
          p[j] = p[j] + shifts[gen() % shifts.size()];
        }
        if (gen() % 6 == 0) p.push_back(p.back());  // a longer vector that starts the same
        const std::string text = format_parameter_key(p);
        const auto found = cache.lookup(key_of(p, weak));
        const auto expected = memo.find(text);
        ASSERT_EQ(found.has_value(), expected != memo.end()) << text;
        if (found) {
          ASSERT_EQ(*found, expected->second) << text;
        }
        const double value = static_cast<double>(round * 1000 + k);
        insert_near(cache, near, p, value, weak);
        memo[text] = value;
      }
      ASSERT_EQ(cache.size(), memo.size());
    }
  }
}

// Running out of memory while a lock is held, as the table grows or a block is added, leaves the
// cache as it was, unpoisoned: the failure is the caller's std::bad_alloc, and the entry can be
// inserted later.
TEST(EvaluationCache, RunningOutOfMemoryWhileLockedLeavesTheCacheUsable) {
  EvaluationCache cache;
  const ParameterKey kept = parameter_key(std::vector<double>{1.0});
  cache.insert(kept, 1.0);
  // Keys of kept's hash, so that all go to its shard: the first three insertions grow its table,
  // and each later one adds a block to the writer, whose blocks hold one record until it has
  // stored eight.
  std::vector<double> other = {2.0};
  for (int k = 0; k < 6; ++k) {
    other[0] = other[0] + 1.0;
    ParameterKey key = parameter_key(other);  // its storage made before the failure
    key.hash = kept.hash;
    const std::size_t size = cache.size();
    const std::string notices = test_support::capture_fd(2, [&] {
      fail_next_allocation();
      EXPECT_THROW(cache.insert(key, 2.0), std::bad_alloc) << k;
    });
    test_support::stop_failing_allocations();
    EXPECT_EQ(notices, "");
    ASSERT_EQ(cache.size(), size);
    EXPECT_EQ(cache.lookup(key), std::nullopt);
    EXPECT_EQ(cache.lookup(kept), 1.0);
    cache.insert(key, 3.0);
    EXPECT_EQ(cache.lookup(key), 3.0);
  }
  EXPECT_EQ(cache.size(), 7u);
}

// Any other failure while a lock is held may leave an update half done: it poisons the cache.
// Here it is a violated precondition: a difference of more words than a record holds.
TEST(EvaluationCache, FailureWhileLockedPoisonsEveryLaterAccess) {
  EvaluationCache cache;
  const std::vector<double> kept = {1.0}, other = {2.0};
  cache.insert(parameter_key(kept), 1.0);
  KeyDifference oversized;
  oversized.count = KeyDifference::kMost + 1;
  EXPECT_EQ(failure_text([&] {
              cache.insert(parameter_key(other), 2.0, nullptr, nullptr, oversized);
            }),
            "a key difference holds at most 4 words");
  const std::string poisoned(kPoisonedLockText);
  EXPECT_EQ(failure_text([&] { cache.lookup(parameter_key(kept)); }), poisoned);
  EXPECT_EQ(failure_text([&] { cache.insert(parameter_key(other), 3.0); }), poisoned);
  EXPECT_EQ(failure_text([&] { cache.size(); }), poisoned);
}

}  // namespace
}  // namespace kvd
