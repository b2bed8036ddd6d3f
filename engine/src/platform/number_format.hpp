// The system's two number forms for 64-bit floats, used by every printed line and by the cost
// function's cache key, and the fixed form's digits as an integer. Both forms round the exact
// binary value, halfway cases to the even digit, and write NaN as "NaN", +inf as "inf" and -inf
// as "-inf".
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>

namespace kvd {

// Fixed-point with exactly `digits` fractional digits, never an exponent; a "-" whenever the sign
// bit is set (so -0.0 with 8 digits is "-0.00000000").
std::string format_fixed(double x, int digits);

// One digit, ".", `digits` digits, "e" and the decimal exponent without "+" or leading zeros:
// 0.00123 with 6 digits is "1.230000e-3", 12.0 is "1.200000e1", 0.0 is "0.000000e0".
std::string format_exp(double x, int digits);

// Appends the fixed-point form to `out`.
void append_fixed(std::string& out, double x, int digits);

namespace detail {
inline constexpr std::uint64_t kPow10[] = {1ull,          10ull,          100ull,
                                           1000ull,       10000ull,       100000ull,
                                           1000000ull,    10000000ull,    100000000ull,
                                           1000000000ull, 10000000000ull};
}  // namespace detail

// The digits of the fixed-point form as one integer, |x| 10^digits rounded half to even, for a
// finite |x| below 2^30 and 0 <= digits <= 10 (where it fits 64 bits); nothing otherwise. With the
// sign bit it decides the fixed-point text. Exact integer arithmetic: x = m 2^-e with m below 2^53,
// so |x| 10^d = m 10^d 2^-e is rounded from a 128-bit product. Inline, as the cache key calls it
// for every parameter.
inline std::optional<std::uint64_t> fixed_point_units(double x, int digits) {
  if (digits < 0 || digits > 10) return std::nullopt;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased >= 1023 + 30) return std::nullopt;  // |x| >= 2^30, or not finite
  const std::uint64_t low = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = biased == 0 ? low : (low | (std::uint64_t{1} << 52));
  const int shift = biased == 0 ? 1074 : 1075 - biased;  // |x| = mantissa 2^-shift, shift > 22
  const unsigned __int128 scaled =
      static_cast<unsigned __int128>(mantissa) * detail::kPow10[digits];
  if (shift < 64) {  // |x| from about 2^-11 on: the same steps on the product's two halves
    const auto low_half = static_cast<std::uint64_t>(scaled);
    const auto high_half = static_cast<std::uint64_t>(scaled >> 64);
    std::uint64_t q = (high_half << (64 - shift)) | (low_half >> shift);
    const std::uint64_t rest = low_half & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    return q;
  }
  if (shift >= 128) return 0;  // scaled < 2^87 is below half a unit
  std::uint64_t q = static_cast<std::uint64_t>(scaled >> shift);
  const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(q) << shift);
  const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
  if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace kvd
