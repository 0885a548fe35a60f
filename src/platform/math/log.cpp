// log(x) = k·log 2 − log(invc) + log1p(r), where x = 2^k·z, z in
// [0.6875, 1.375), invc an 11-bit approximation of 1/z from a table and
// r = z·invc − 1, exact in the extended format. The leading terms are summed
// exactly; the series from r^4 on runs in double. Where the sum lies too
// close to a midpoint to round, the accurate path gives the result.
#include <limits>

#include "platform/math/accurate.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/math/extended.hpp"
#include "platform/math/extended_results.hpp"
#include "platform/math/math_tables.hpp"

namespace velkora::math {

using detail::fast_two_sum;
using detail::from_bits;
using detail::Pair;
using detail::to_bits;
using detail::Wide;

namespace {

[[gnu::always_inline]] inline Pair log_pair(double x) {
  std::uint64_t bits = to_bits(x);
  int k_adjust = 0;
  if (bits < 0x0010000000000000ull) {  // subnormal
    bits = to_bits(x * 0x1p52);
    k_adjust = -52;
  }
  constexpr std::uint64_t kOffset = 0x3fe6000000000000ull;  // 0.6875
  const std::uint64_t shifted = bits - kOffset;
  const tables::LogEntry& entry = tables::kLogTable[(shifted >> 45) % 128];
  const int k = int(std::int64_t(shifted) >> 52) + k_adjust;
  const double z = from_bits(bits - (shifted & (0xfffull << 52)));

  const Wide r = Wide(z) * entry.inverse - 1;  // |r| < 2^-7
  const Wide r2 = r * r;
  const double rd = double(r);
  const double rd2 = rd * rd;
  const double rd4 = rd2 * rd2;
  const double tail =
      rd4 * ((-1.0 / 4 + rd * (1.0 / 5)) + rd2 * (-1.0 / 6 + rd * (1.0 / 7)) +
             rd4 * ((-1.0 / 8 + rd * (1.0 / 9)) + rd2 * (-1.0 / 10 + rd * (1.0 / 11))));

  // Each partial sum dominates the next term (it is 0 only where r is the
  // whole result), so fast_two_sum is exact.
  const Pair s1 = fast_two_sum(Wide(k) * tables::kLn2Hi, entry.minus_log_hi);  // k·hi exact
  const Pair s2 = fast_two_sum(s1.hi, r);
  const Pair s3 = fast_two_sum(s2.hi, r2 * -0.5L);
  const Wide lo = (s1.lo + s2.lo + s3.lo) + (Wide(k) * tables::kLn2Lo + entry.minus_log_lo) +
                  (r2 * r * (1.0L / 3) + tail);
  return {s3.hi, lo};
}

}  // namespace

namespace detail {

Pair log_extended(double x) { return log_pair(x); }

}  // namespace detail

double log(double x) {
  const std::uint64_t bits = detail::to_bits(x);
  constexpr std::uint64_t kInfinity = 0x7ff0000000000000ull;
  if (bits - 1 >= kInfinity - 1) {  // not positive and finite
    if (x != x) return x + x;
    if (x == 0) return -std::numeric_limits<double>::infinity();
    if (bits >> 63) return (x - x) / (x - x);  // NaN, as the C library gives
    return x;  // +inf
  }
  const Pair p = log_pair(x);
  return detail::round_or_accurate(p, x, detail::log_accurate);
}

}  // namespace velkora::math
