// The accurate paths: each function on 240-bit fixed point, within about
// 2^-230 of the exact value, rounded once. Far slower than the extended
// paths, they run only where an extended result lies too close to a
// midpoint between two doubles to round with certainty.
#pragma once

#include <cstdint>

namespace velkora::math::detail {

double sin_accurate(double x);   // finite, |x| >= 2^-27
double cos_accurate(double x);   // finite, |x| >= 2^-27
double tanh_accurate(double a);  // 2^-27 <= a < 20
double log_accurate(double x);   // positive and finite

// |x|·256/π mod 512 as a 320-bit integer with 311 bits after the point,
// most significant word first, for a finite |x| >= 2^-27 given by its bits:
// below the exact value by less than 2^-258, however large |x| is.
struct Turns {
  std::uint64_t w[5];
};
Turns pi_over_256_turns(std::uint64_t magnitude_bits);

}  // namespace velkora::math::detail
