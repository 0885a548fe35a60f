// The accurate paths: each function on 240-bit fixed point, within 2^-160
// of the exact value (relative), rounded once. Far slower than the extended
// paths, they run only where an extended result lies too close to a
// midpoint between two doubles to round with certainty.
#pragma once

#include "platform/math/extended.hpp"
#include "platform/math/fixed_point.hpp"

namespace velkora::math::detail {

double sin_accurate(double x);   // finite, |x| >= 2^-27
double cos_accurate(double x);   // finite, |x| >= 2^-27
double tanh_accurate(double a);  // 2^-27 <= a < 20
double log_accurate(double x);   // positive and finite

// The extended result `p` of f(x) rounded, or, where that rounding is not
// certain, f's accurate result.
[[gnu::always_inline]] inline double round_or_accurate(const Pair& p, double x, double (*accurate)(double)) {
  double result;
  if (round_with_certainty(p.hi, p.lo, result)) [[likely]] return result;
  return accurate(x);
}

// The same before their rounding, for the accuracy tests.
struct SignedFixed {
  Fixed magnitude;
  bool negative;
};
SignedFixed sin_fixed(double x);
SignedFixed cos_fixed(double x);
SignedFixed tanh_fixed(double a);
SignedFixed log_fixed(double x);

}  // namespace velkora::math::detail
