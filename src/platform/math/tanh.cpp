// tanh(a) = e/(e + 2) with e = expm1(2a) as an extended pair: 2a = k·log 2/64
// + r, e^(2a) = 2^(k/64)·e^r with a table of 2^(j/64); the quotient carries
// a correction term, so the result is rounded once; where it lies too close
// to a midpoint for that, the accurate path gives the result.
#include "platform/math/accurate.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/math/extended.hpp"
#include "platform/math/extended_results.hpp"
#include "platform/math/math_tables.hpp"

namespace velkora::math {
namespace {

using detail::fast_two_sum;
using detail::Pair;
using detail::split32;
using detail::two_sum;
using detail::Wide;

// expm1(y) for 2^-26 <= y <= 40.
Pair expm1_pair(double y) {
  constexpr double kRoundShift = 0x1.8p52;
  const double kd = (y * tables::kSixtyfourOverLn2 + kRoundShift) - kRoundShift;
  const int k = int(kd);
  const Wide r0 = Wide(y) - Wide(kd) * tables::kLn2Over64Hi;  // exact
  const Pair r = two_sum(r0, -(Wide(kd) * tables::kLn2Over64Lo));  // |r| <= log 2/128
  const Wide rh = r.hi;
  const Wide r2 = rh * rh;
  const double rd = double(rh);
  const double rd2 = rd * rd;
  const double tail = rd2 * rd2 *
                      ((1.0 / 24 + rd * (1.0 / 120)) +
                       rd2 * ((1.0 / 720 + rd * (1.0 / 5040)) + rd2 * (1.0 / 40320)));
  // e^r = 1 + rh + p_lo
  const Wide p_lo = r.lo + rh * r.lo + (r2 * 0.5L + (r2 * rh * (1.0L / 6) + tail));
  const Pair halves = split32(rh);
  const tables::PowerEntry& power = tables::kExp2Sixtyfourths[k % 64];
  const Wide scale = detail::power_of_two(k / 64);
  const Wide s_hi = power.hi;
  // scale·(s_hi + s_lo)·(1 + rh + p_lo) − 1, the leading products exact.
  const Pair t1 = two_sum(scale * s_hi, -1.0L);
  const Pair t2 = two_sum(t1.hi, scale * (s_hi * halves.hi));
  const Wide lo = t1.lo + t2.lo +
                  scale * (s_hi * halves.lo + (power.lo + (s_hi * p_lo + power.lo * (rh + p_lo))));
  return fast_two_sum(t2.hi, lo);
}

[[gnu::always_inline]] inline Pair tanh_pair(double a) {
  const Pair e = expm1_pair(2 * a);
  const Pair d0 = two_sum(e.hi, 2.0L);
  const Wide d_lo = d0.lo + e.lo;
  const Wide reciprocal = 1.0L / d0.hi;
  // q = q1 + q2: q1 the quotient to 32 bits, q2 from the exact remainder.
  const Wide q1 = split32(e.hi * reciprocal).hi;
  const Pair d_halves = split32(d0.hi);
  const Wide remainder = ((e.hi - q1 * d_halves.hi) - q1 * d_halves.lo) + (e.lo - q1 * d_lo);
  return {q1, remainder * reciprocal};
}

}  // namespace

namespace detail {

Pair tanh_extended(double a) { return tanh_pair(a); }

}  // namespace detail

double tanh(double x) {
  const std::uint64_t sign = detail::to_bits(x) & 0x8000000000000000ull;
  const double a = detail::from_bits(detail::to_bits(x) ^ sign);
  if (!(a < 20.0)) {  // 1 − tanh(20) < 2^-56: rounds to 1
    if (a != a) return x + x;
    return detail::from_bits(detail::to_bits(1.0) | sign);
  }
  if (a < 0x1p-27) return x;  // a − a³/3 rounds to a (zeros and subnormals too)
  const Pair q = tanh_pair(a);
  const double t = detail::round_or_accurate(q, a, detail::tanh_accurate);
  return detail::from_bits(detail::to_bits(t) | sign);
}

}  // namespace velkora::math
