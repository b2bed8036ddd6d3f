#include "platform/number_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace kvd {
namespace {

// Writes NaN and the infinities; returns false for finite values.
bool append_special(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(x)) {
    out += x < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

constexpr std::uint64_t kPow10[] = {1ull,          10ull,          100ull,          1000ull,
                                    10000ull,      100000ull,      1000000ull,      10000000ull,
                                    100000000ull,  1000000000ull,  10000000000ull};

// The fixed form for |x| < 2^30 and at most 10 digits, by exact integer arithmetic: x = m 2^-e
// with m below 2^53, so x 10^d = m 10^d 2^-e is rounded half to even from a 128-bit product.
// This is the cache key's hot path; other values take the general conversion.
bool append_fixed_exact(std::string& out, double x, int digits) {
  if (digits < 0 || digits > 10) return false;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased >= 1023 + 30) return false;  // |x| >= 2^30, or not finite
  const std::uint64_t low = bits & ((std::uint64_t{1} << 52) - 1);
  const std::uint64_t mantissa = biased == 0 ? low : (low | (std::uint64_t{1} << 52));
  const int shift = biased == 0 ? 1074 : 1075 - biased;  // |x| = mantissa 2^-shift, shift > 22
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPow10[digits];
  std::uint64_t q = 0;
  if (shift < 128) {  // otherwise scaled < 2^87 is below half a unit and rounds to 0
    q = static_cast<std::uint64_t>(scaled >> shift);
    const unsigned __int128 rest = scaled - (static_cast<unsigned __int128>(q) << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  // Digits from the last: the fraction, then the integer part (at least one digit).
  char buf[32];
  char* p = buf + sizeof buf;
  for (int k = 0; k < digits; ++k) {
    *--p = static_cast<char>('0' + q % 10);
    q /= 10;
  }
  if (digits > 0) *--p = '.';
  do {
    *--p = static_cast<char>('0' + q % 10);
    q /= 10;
  } while (q != 0);
  if ((bits >> 63) != 0) *--p = '-';
  out.append(p, buf + sizeof buf);
  return true;
}

}  // namespace

void append_fixed(std::string& out, double x, int digits) {
  if (append_special(out, x)) return;
  if (append_fixed_exact(out, x, digits)) return;
  // The largest double has 309 integer digits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits);
  (void)ec;
  out.append(buf, end);
}

std::string format_fixed(double x, int digits) {
  std::string out;
  append_fixed(out, x, digits);
  return out;
}

std::string format_exp(double x, int digits) {
  std::string out;
  if (append_special(out, x)) return out;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific, digits);
  (void)ec;
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  auto e = text.find('e');
  out.append(text.substr(0, e + 1));
  std::string_view exponent = text.substr(e + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') out += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
  out.append(exponent);
  return out;
}

}  // namespace kvd
