// Exact byte counts for the refusals of sizes too large for memory. The products that the argument
// checks compare can exceed 128 bits, and the refusal prints them in full.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace kvd::py {

// A non-negative integer below 2^256. A sum or product that reaches 2^256 is an internal failure;
// the checks' factors keep theirs below 2^210.
class ExactCount {
 public:
  constexpr ExactCount(std::uint64_t value) noexcept  // NOLINT: a count converts implicitly
      : limbs_{static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)} {}

  friend ExactCount operator+(const ExactCount& a, const ExactCount& b);
  friend ExactCount operator*(const ExactCount& a, const ExactCount& b);
  friend std::strong_ordering operator<=>(const ExactCount& a, const ExactCount& b) noexcept;
  friend bool operator==(const ExactCount& a, const ExactCount& b) noexcept = default;

  // Decimal digits, without leading zeros ("0" for zero).
  std::string decimal() const;

 private:
  static constexpr std::size_t kLimbs = 8;
  std::array<std::uint32_t, kLimbs> limbs_{};  // least significant first
};

}  // namespace kvd::py
