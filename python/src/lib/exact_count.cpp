/*
 * Does fixed-width unsigned arithmetic on little-endian arrays of 32-bit limbs. Addition and
 * multiplication refuse any result that needs more limbs than the type holds, comparison runs from
 * the top limb down, and decimal renders the value as text.
 */
#include "lib/exact_count.hpp"

#include <algorithm>

#include "platform/failure.hpp"

namespace kvd::py {

namespace {
constexpr std::string_view kOverflowText = "exact count exceeds 256 bits";
}  // namespace

ExactCount operator+(const ExactCount& a, const ExactCount& b) {
  ExactCount sum{0};
  std::uint64_t carry = 0;
  for (std::size_t k = 0; k < ExactCount::kLimbs; ++k) {
    // The running carry stays below 2^33, so one 64-bit word holds it; 0xFFFFFFFF + 1 leaves limb
    // 0 and carries 1.
    carry += std::uint64_t{a.limbs_[k]} + b.limbs_[k];
    sum.limbs_[k] = static_cast<std::uint32_t>(carry);
    carry >>= 32;
  }
  check(carry == 0, kOverflowText);
  return sum;
}

ExactCount operator*(const ExactCount& a, const ExactCount& b) {
  // Schoolbook product into twice the width, then a check that the upper half is empty.
  std::array<std::uint32_t, 2 * ExactCount::kLimbs> wide{};
  for (std::size_t i = 0; i < ExactCount::kLimbs; ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < ExactCount::kLimbs; ++j) {
      // At most (2^32-1)^2 + 2(2^32-1) = 2^64-1, so the sum cannot wrap.
      carry += std::uint64_t{a.limbs_[i]} * b.limbs_[j] + wide[i + j];
      wide[i + j] = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    // No earlier row has written this slot, so it is assigned rather than added to.
    wide[i + ExactCount::kLimbs] = static_cast<std::uint32_t>(carry);
  }
  check(std::all_of(wide.begin() + ExactCount::kLimbs, wide.end(),
                    [](std::uint32_t limb) { return limb == 0; }),
        kOverflowText);
  ExactCount product{0};
  std::copy_n(wide.begin(), ExactCount::kLimbs, product.limbs_.begin());
  return product;
}

std::strong_ordering operator<=>(const ExactCount& a, const ExactCount& b) noexcept {
  return std::lexicographical_compare_three_way(a.limbs_.rbegin(), a.limbs_.rend(),
                                                b.limbs_.rbegin(), b.limbs_.rend());
}

std::string ExactCount::decimal() const {
  // Repeated division by 10^9 gives nine digits at a time, least significant group first.
  std::array<std::uint32_t, kLimbs> rest = limbs_;
  std::string digits;
  for (;;) {
    std::uint64_t remainder = 0;
    for (std::size_t k = kLimbs; k-- > 0;) {
      const std::uint64_t current = (remainder << 32) | rest[k];
      rest[k] = static_cast<std::uint32_t>(current / 1'000'000'000);
      remainder = current % 1'000'000'000;
    }
    const bool last = std::all_of(rest.begin(), rest.end(), [](std::uint32_t l) { return l == 0; });
    // Full groups keep all nine digits, zeros included. The most significant group stops when its
    // remainder runs out but prints at least one digit, so zero gives "0". For 10^9 the first pass
    // emits nine zeros and the second emits 1.
    for (int d = 0; d < 9 && (!last || remainder != 0 || d == 0); ++d) {
      digits.push_back(static_cast<char>('0' + remainder % 10));
      remainder /= 10;
    }
    if (last) break;
  }
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace kvd::py
