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

// The fixed form from fixed_point_units, for the values it covers.
bool append_fixed_exact(std::string& out, double x, int digits) {
  const std::optional<std::uint64_t> units = fixed_point_units(x, digits);
  if (!units) return false;
  std::uint64_t q = *units;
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
  if (std::signbit(x)) *--p = '-';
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
