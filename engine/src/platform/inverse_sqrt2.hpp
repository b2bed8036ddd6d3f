// The two stored 64-bit values of 1/sqrt(2), side by side because they differ in the last place on
// purpose: each is part of the numbers its user reproduces, so neither may replace the other.
#pragma once

namespace kvd {

// The float nearest to 1/sqrt(2) (bit pattern 0x3FE6A09E667F3BCD), the entries of the ansatz's
// fixed pi/2 X rotation. 1.0 / std::sqrt(2.0) rounds to the float below it.
inline constexpr double kInverseSqrt2Nearest = 0.7071067811865476;

// The float one place below (0x3FE6A09E667F3BCC), the half-edge of the cube the graph's corner
// nodes sit on.
inline constexpr double kInverseSqrt2Below = 0.7071067811865475;

}  // namespace kvd
