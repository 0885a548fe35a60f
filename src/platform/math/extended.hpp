// Exact transformations in the x87 extended format (64-bit significand,
// correctly rounded on every x86-64 processor), for the units of
// platform/math only.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velkora::math::detail {

using Wide = long double;
static_assert(std::numeric_limits<Wide>::digits == 64, "needs the x87 extended format");

// An unevaluated sum hi + lo.
struct Pair {
  Wide hi, lo;
};

// Exact a + b for |a| >= |b| (or a = 0).
inline Pair fast_two_sum(Wide a, Wide b) {
  const Wide s = a + b;
  return {s, b - (s - a)};
}

// Exact a + b for any order.
inline Pair two_sum(Wide a, Wide b) {
  const Wide s = a + b;
  const Wide b_part = s - a;
  return {s, (a - (s - b_part)) + (b - b_part)};
}

// a = hi + lo exactly, each with at most 32 significant bits, so the product
// of two such halves is exact.
inline Pair split32(Wide a) {
  const Wide t = a * 4294967297.0L;  // 2^32 + 1
  const Wide hi = t - (t - a);
  return {hi, a - hi};
}

inline double from_bits(std::uint64_t bits) { return std::bit_cast<double>(bits); }
inline std::uint64_t to_bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// 2^e for a normal exponent.
inline double power_of_two(int e) { return from_bits(std::uint64_t(e + 1023) << 52); }

// hi + lo (|lo| small against |hi|, the result a normal double) rounded
// once to the nearest double, when that is sure to be the exact value's
// rounding: hi + lo is within 2^-67 (relative) of the exact value, as every
// extended result is (the tests hold them to 2^-70). Rounding hi alone
// would round twice where hi lies exactly halfway between two doubles;
// there lo decides, unless it is within 2^-66·|hi| of 0: then the exact
// value may lie on either side, and the result is false. Any other sum lies
// half an extended ulp, at least 2^-65·|hi|, or more from every midpoint.
inline bool round_with_certainty(Wide hi, Wide lo, double& rounded) {
  const Pair s = fast_two_sum(hi, lo);
  std::uint64_t significand;
  std::memcpy(&significand, &s.hi, sizeof significand);  // the first 8 bytes
  if ((significand & 0x7ff) != 0x400) [[likely]] {
    rounded = static_cast<double>(s.hi);
    return true;
  }
  const Wide tail = s.lo < 0 ? -s.lo : s.lo;
  const Wide size = s.hi < 0 ? -s.hi : s.hi;
  if (!(tail > size * 0x1p-66L)) return false;
  significand += ((s.lo > 0) == (s.hi > 0)) ? 1 : std::uint64_t(-1);  // away from halfway
  Wide nudged = s.hi;
  std::memcpy(&nudged, &significand, sizeof significand);
  rounded = static_cast<double>(nudged);
  return true;
}

}  // namespace velkora::math::detail
