// The results before their one rounding to double, as extended pairs, for
// the accuracy tests: each is within 2^-70 of the exact value (relative),
// inside the 2^-67 that the rounding test (round_with_certainty) allows.
#pragma once

#include "platform/math/extended.hpp"

namespace velkora::math::detail {

Pair log_extended(double x);    // positive and finite
Pair tanh_extended(double a);   // 2^-27 <= a < 20
Pair sin_extended(double x);    // finite, |x| >= 2^-27
Pair cos_extended(double x);    // finite, |x| >= 2^-27

}  // namespace velkora::math::detail
