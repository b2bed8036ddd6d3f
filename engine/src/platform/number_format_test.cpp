/*
 * Checks both number forms against fixed texts, including signed zero, NaN, the infinities and
 * exact halfway values. It also cross-checks `format_fixed` against `std::to_chars`: first on
 * random values, then on halfway values and their neighbours.
 */
#include "platform/number_format.hpp"

#include <cmath>
#include <charconv>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace kvd {
namespace {

struct Case {
  double x;
  int digits;
  const char* text;
};

TEST(NumberFormat, FixedRoundsTheExactValueHalfToEven) {
  const double inf = std::numeric_limits<double>::infinity();
  // -1e-11 rounds to zero units but keeps its "-" from the sign bit. 1e22 is above 2^30, so
  // `fixed_point_units` declines it and the text comes from `std::to_chars`.
  const Case cases[] = {
      {0.5, 10, "0.5000000000"},
      {-0.25, 10, "-0.2500000000"},
      {0.0, 10, "0.0000000000"},
      {-0.0, 10, "-0.0000000000"},
      {-1e-11, 10, "-0.0000000000"},
      {std::ldexp(1.0, -11), 10, "0.0004882812"},       // halfway, rounds down to even
      {3 * std::ldexp(1.0, -11), 10, "0.0014648438"},   // halfway, rounds up to even
      {1.5707963267948966, 10, "1.5707963268"},
      {0.3, 10, "0.3000000000"},
      {0.300000000001, 10, "0.3000000000"},
      {1234.5, 8, "1234.50000000"},
      {-0.0, 8, "-0.00000000"},
      {1e22, 2, "10000000000000000000000.00"},
      {2.5, 0, "2"},
      {std::nan(""), 10, "NaN"},
      {-std::nan(""), 8, "NaN"},
      {inf, 10, "inf"},
      {-inf, 6, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_fixed(c.x, c.digits), c.text) << c.x;
}

TEST(NumberFormat, FixedNeverUsesAnExponent) {
  std::string text = format_fixed(std::numeric_limits<double>::max(), 1);
  // The largest double has 309 integer digits; with "." and one fraction digit that makes 311
  // characters.
  EXPECT_EQ(text.size(), 311u);
  EXPECT_EQ(text.find('e'), std::string::npos);
  EXPECT_EQ(text.substr(0, 4), "1797");
  // The smallest subnormal gives a shift of 1074, which takes `fixed_point_units`' early return of
  // 0.
  EXPECT_EQ(format_fixed(5e-324, 10), "0.0000000000");
}

TEST(NumberFormat, ExponentFormHasNoPlusAndNoLeadingZeros) {
  const double inf = std::numeric_limits<double>::infinity();
  // `std::to_chars` writes exponents such as "e+01" or "e-03"; these cases pin the stripped form.
  // 9.9999996 rounds to 10.000000, so the exponent becomes 1.
  const Case cases[] = {
      {0.00123, 6, "1.230000e-3"},
      {12.0, 6, "1.200000e1"},
      {1.0, 6, "1.000000e0"},
      {0.0, 6, "0.000000e0"},
      {-0.0, 6, "-0.000000e0"},
      {-2.5e-300, 6, "-2.500000e-300"},
      {1.125, 2, "1.12e0"},           // exactly halfway, even digit
      {1.25, 1, "1.2e0"},             // halfway, even digit
      {1.35, 1, "1.4e0"},             // 1.350000000000000088... rounds up
      {9.9999996, 6, "1.000000e1"},   // rounding carries into the exponent
      {std::nan(""), 6, "NaN"},
      {inf, 6, "inf"},
      {-inf, 6, "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_exp(c.x, c.digits), c.text) << c.x;
}

// The general conversion, which rounds the exact binary value half to even.
std::string via_to_chars(double x, int digits) {
  // 400 characters hold the 309 integer digits of the largest double, the point and 10 fraction
  // digits.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, digits);
  return std::string(buf, end);
}

TEST(NumberFormat, FixedFastPathAgreesWithTheGeneralConversion) {
  std::mt19937_64 rng(2026);
  // Exponents from -80 to 31 reach every path of `fixed_point_units`: shifts below 64, shifts of
  // 128 or more (for example 2^-80 gives 132) and values at or above 2^30.
  std::uniform_int_distribution<int> exponent(-80, 31);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int i = 0; i < 200000; ++i) {
    const double x = std::ldexp(unit(rng), exponent(rng));
    // Cycles through 0 to 10, every digit count the fast path accepts.
    const int digits = i % 11;
    ASSERT_EQ(format_fixed(x, digits), via_to_chars(x, digits)) << x << " " << digits;
  }
  // Exact halfway cases and values next to them, at every digit count.
  for (int digits = 0; digits <= 10; ++digits) {
    for (int k = -40; k <= 29; ++k) {
      for (double base : {std::ldexp(1.0, k), 3 * std::ldexp(1.0, k), 0.5, 2.5, 1e-10, 5e-11}) {
        // Tries each base with both neighbouring doubles, one toward zero and one away, and with
        // its negation. This checks the rounding just off each halfway point and the sign.
        for (double x : {base, std::nextafter(base, 0.0), std::nextafter(base, 1e300), -base}) {
          ASSERT_EQ(format_fixed(x, digits), via_to_chars(x, digits)) << x << " " << digits;
        }
      }
    }
  }
}

TEST(NumberFormat, AppendFixedAppends) {
  std::string out = "a,";
  // The text is added after what `out` already holds.
  append_fixed(out, -1.0, 3);
  EXPECT_EQ(out, "a,-1.000");
}

}  // namespace
}  // namespace kvd
