// sin and cos: |x| = j·π/256 + t (up to 2^13 by Cody–Waite in the extended
// format; beyond, by exact integer arithmetic on the bits of 2/π, which keeps
// 127 bits of t for every argument, however large), then sin and cos of
// i·π/256 + t from a table and short series, with the quadrant j/128
// choosing sign and function. Where the extended result is too close to a
// midpoint to round with certainty, the accurate path gives the result.
#include <bit>

#include "platform/math/accurate.hpp"
#include "platform/math/deterministic_math.hpp"
#include "platform/math/extended.hpp"
#include "platform/math/extended_results.hpp"
#include "platform/math/math_tables.hpp"
#include "platform/math/turns.hpp"

namespace velkora::math {
namespace {

using detail::Pair;
using detail::to_bits;
using detail::split32;
using detail::two_sum;
using detail::Wide;
using u128 = unsigned __int128;

struct Reduced {
  unsigned j;  // round(|x|·256/π) mod 512
  Wide t_hi, t_lo;  // |x| − j·π/256, |t| <= π/512
};

// For a finite |x| >= 2^-27, given by its bits: |x|·256/π mod 512 in 256
// bits, the top 9 of them j and the other 247 the fraction.
Reduced reduce(std::uint64_t bits) {
  const detail::Turns<4> turns = detail::pi_over_256_turns<4>(bits);
  const std::uint64_t* r = turns.w;
  unsigned j = unsigned(r[0] >> 55);
  std::uint64_t f[4] = {(r[0] << 9) | (r[1] >> 55), (r[1] << 9) | (r[2] >> 55),
                        (r[2] << 9) | (r[3] >> 55), r[3] << 9};
  const bool negative = f[0] >> 63;
  if (negative) {  // f >= 1/2: round j up, f − 1 in two's complement, then its magnitude
    j = (j + 1) & 511;
    bool carry = true;
    for (int k = 3; k >= 0; --k) {
      f[k] = ~f[k] + (carry ? 1 : 0);
      carry = carry && f[k] == 0;
    }
  }
  int lead = 0;
  while (lead < 3 && f[lead] == 0) ++lead;
  if (f[lead] == 0) return {j, 0.0L, 0.0L};
  const int z = std::countl_zero(f[lead]);
  auto word = [&](int k) { return lead + k < 4 ? f[lead + k] : 0; };
  const std::uint64_t hi = z ? (word(0) << z) | (word(1) >> (64 - z)) : word(0);
  const std::uint64_t lo = z ? (word(1) << z) | (word(2) >> (64 - z)) : word(1);

  // (hi, lo)·π/4, the top 128 bits: t = that / 2^(134 + 64·lead + z).
  const u128 hh = u128(hi) * tables::kPiOverFour128[0];
  const u128 hl = u128(hi) * tables::kPiOverFour128[1];
  const u128 lh = u128(lo) * tables::kPiOverFour128[0];
  const u128 ll = u128(lo) * tables::kPiOverFour128[1];
  const u128 middle = u128(std::uint64_t(hl)) + std::uint64_t(lh) + (ll >> 64);
  const u128 top = hh + (hl >> 64) + (lh >> 64) + (middle >> 64);
  const int scale = 134 + 64 * lead + z;
  Wide t_hi = Wide(std::uint64_t(top >> 64)) * detail::power_of_two(64 - scale);
  Wide t_lo = Wide(std::uint64_t(top)) * detail::power_of_two(-scale);
  if (negative) {
    t_hi = -t_hi;
    t_lo = -t_lo;
  }
  return {j, t_hi, t_lo};
}

// |x| = j·π/256 + t for |x| <= 2^13 (j < 2^20): Cody–Waite with π/256 in
// three parts; the first two products and the first difference are exact.
[[gnu::always_inline]] inline Reduced reduce_small(double a) {
  constexpr double kRoundShift = 0x1.8p52;
  const double jd = (a * tables::k256OverPi + kRoundShift) - kRoundShift;
  const Wide j = jd;
  const Wide t0 = Wide(a) - j * tables::kPiOver256Hi;
  const Pair t = two_sum(t0, -(j * tables::kPiOver256Mid));
  return {unsigned(jd) & 511, t.hi, t.lo - j * tables::kPiOver256Lo};
}

// The series of t = t_hi + t_lo, |t| <= π/512, shared by sin and cos.
struct Series {
  Wide t_hi, t_lo;
  Wide cos_m1;  // cos t − 1
  Wide sin_mt;  // sin t − t
  Pair halves;  // t_hi in 32-bit halves
};

[[gnu::always_inline]] inline Series series(Wide t_hi, Wide t_lo) {
  const Wide t2 = t_hi * t_hi;
  const double td = double(t_hi);
  const double td2 = double(t2);
  const Wide cos_m1 = t2 * -0.5L - t_hi * t_lo +
                      Wide(td2 * td2 * (1.0 / 24 + td2 * (-1.0 / 720 + td2 * (1.0 / 40320))));
  const Wide sin_mt =
      t_hi * t2 * (-1.0L / 6) +
      Wide(td * td2 * td2 * (1.0 / 120 + td2 * (-1.0 / 5040 + td2 * (1.0 / 362880))));
  return {t_hi, t_lo, cos_m1, sin_mt, split32(t_hi)};
}

// sin(i·π/256 + t) = S·cos t + C·sin t and cos(i·π/256 + t) = C·cos t −
// S·sin t, with the products of the 32-bit table parts and the 32-bit halves
// of t exact.
[[gnu::always_inline]] inline Pair sin_near(const tables::SinCosEntry& c, const Series& t, bool negate) {
  const Pair lead = two_sum(c.sin_hi, Wide(c.cos_hi) * t.halves.hi);
  const Wide co = Wide(c.cos_hi) + c.cos_lo;
  const Wide rest = c.sin_lo + (Wide(c.cos_hi) * t.halves.lo + c.cos_lo * t.t_hi + co * t.t_lo +
                                (Wide(c.sin_hi) + c.sin_lo) * t.cos_m1 + co * t.sin_mt);
  const Pair p{lead.hi, lead.lo + rest};
  return negate ? Pair{-p.hi, -p.lo} : p;
}

[[gnu::always_inline]] inline Pair cos_near(const tables::SinCosEntry& c, const Series& t, bool negate) {
  const Pair lead = two_sum(c.cos_hi, -(Wide(c.sin_hi) * t.halves.hi));
  const Wide s = Wide(c.sin_hi) + c.sin_lo;
  const Wide rest = c.cos_lo - (Wide(c.sin_hi) * t.halves.lo + c.sin_lo * t.t_hi + s * t.t_lo +
                                s * t.sin_mt) + (Wide(c.cos_hi) + c.cos_lo) * t.cos_m1;
  const Pair p{lead.hi, lead.lo + rest};
  return negate ? Pair{-p.hi, -p.lo} : p;
}

constexpr std::uint64_t kMagnitude = 0x7fffffffffffffffull;
constexpr std::uint64_t kTiny = 0x3e40000000000000ull;  // 2^-27
constexpr std::uint64_t kInfinity = 0x7ff0000000000000ull;

// Reduced argument of a finite |x| >= 2^-27. Inlined, as the helpers above:
// extended values passed through memory cost more than the arithmetic.
[[gnu::always_inline]] inline Reduced reduced(std::uint64_t bits) {
  constexpr std::uint64_t kSmallLimit = 0x40c0000000000000ull;  // 2^13
  return bits <= kSmallLimit ? reduce_small(detail::from_bits(bits)) : reduce(bits);
}

[[gnu::always_inline]] inline Pair sin_pair(double x) {
  const Reduced r = reduced(to_bits(x) & kMagnitude);
  const tables::SinCosEntry& entry = tables::kSinCosPiOver256[r.j % 128];
  const unsigned quadrant = r.j / 128;
  const bool negative = (quadrant >= 2) != (x < 0);
  const Series t = series(r.t_hi, r.t_lo);
  return quadrant & 1 ? cos_near(entry, t, negative) : sin_near(entry, t, negative);
}

[[gnu::always_inline]] inline Pair cos_pair(double x) {
  const Reduced r = reduced(to_bits(x) & kMagnitude);
  const tables::SinCosEntry& entry = tables::kSinCosPiOver256[r.j % 128];
  const unsigned quadrant = r.j / 128;
  const bool negative = quadrant == 1 || quadrant == 2;
  const Series t = series(r.t_hi, r.t_lo);
  return quadrant & 1 ? sin_near(entry, t, negative) : cos_near(entry, t, negative);
}

}  // namespace

namespace detail {

Pair sin_extended(double x) { return sin_pair(x); }
Pair cos_extended(double x) { return cos_pair(x); }

}  // namespace detail

void sincos(double x, double* sin_out, double* cos_out) {
  const std::uint64_t bits = to_bits(x) & kMagnitude;
  if (bits < kTiny) {  // x − x³/6 rounds to x, 1 − x²/2 to 1
    *sin_out = x;
    *cos_out = 1.0;
    return;
  }
  if (bits >= kInfinity) {
    *sin_out = *cos_out = x - x;
    return;
  }
  const Reduced r = reduced(bits);
  const tables::SinCosEntry& entry = tables::kSinCosPiOver256[r.j % 128];
  const Series t = series(r.t_hi, r.t_lo);
  const unsigned quadrant = r.j / 128;
  const bool sin_negative = (quadrant >= 2) != (x < 0);
  const bool cos_negative = quadrant == 1 || quadrant == 2;
  const Pair s = quadrant & 1 ? cos_near(entry, t, sin_negative) : sin_near(entry, t, sin_negative);
  const Pair c = quadrant & 1 ? sin_near(entry, t, cos_negative) : cos_near(entry, t, cos_negative);
  *sin_out = detail::round_or_accurate(s, x, detail::sin_accurate);
  *cos_out = detail::round_or_accurate(c, x, detail::cos_accurate);
}

double sin(double x) {
  const std::uint64_t bits = to_bits(x) & kMagnitude;
  if (bits < kTiny) return x;
  if (bits >= kInfinity) return x - x;
  return detail::round_or_accurate(sin_pair(x), x, detail::sin_accurate);
}

double cos(double x) {
  const std::uint64_t bits = to_bits(x) & kMagnitude;
  if (bits < kTiny) return 1.0;
  if (bits >= kInfinity) return x - x;
  return detail::round_or_accurate(cos_pair(x), x, detail::cos_accurate);
}

}  // namespace velkora::math
