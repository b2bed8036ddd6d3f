// The system's two number forms for 64-bit floats, used by every printed line and by the cost
// function's cache key. Both round the exact binary value, halfway cases to the even digit, and
// write NaN as "NaN", +inf as "inf" and -inf as "-inf".
#pragma once

#include <string>

namespace kvd {

// Fixed-point with exactly `digits` fractional digits, never an exponent; a "-" whenever the sign
// bit is set (so -0.0 with 8 digits is "-0.00000000").
std::string format_fixed(double x, int digits);

// One digit, ".", `digits` digits, "e" and the decimal exponent without "+" or leading zeros:
// 0.00123 with 6 digits is "1.230000e-3", 12.0 is "1.200000e1", 0.0 is "0.000000e0".
std::string format_exp(double x, int digits);

// Appends the fixed-point form to `out` (the cache key's hot path).
void append_fixed(std::string& out, double x, int digits);

}  // namespace kvd
