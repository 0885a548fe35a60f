// Distance between two doubles in representable steps, for tests that bound
// a float result by ulps.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace velkora::testing {

// 0 for equal values; +0 and -0 are one step apart.
inline std::uint64_t ulps_apart(double a, double b) {
  auto ordered = [](double x) {
    const auto u = std::bit_cast<std::int64_t>(x);
    return u < 0 ? std::numeric_limits<std::int64_t>::min() - u : u;
  };
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? std::uint64_t(-d) : std::uint64_t(d);
}

}  // namespace velkora::testing
