// The accurate paths on 240-bit fixed point: sin and cos from the exact
// reduction to |y| <= π/4 and their Taylor series; tanh from e^(2a) =
// 2^k·e^r; log from 2·atanh((z − 1)/(z + 1)). Each truncation costs under
// 2^-240, a few hundred of them under 2^-230, and every result is at least
// 2^-62 (sin and cos: the double nearest a multiple of π/2,
// 6381956970095103·2^797, is 2^-60.9 from it; tanh: a >= 2^-27; log:
// |log x| >= 2^-53 for x ≠ 1), so each is within 2^-160 of the exact value,
// relative.
#include "platform/math/accurate.hpp"

#include "platform/math/extended.hpp"
#include "platform/math/fixed_point.hpp"
#include "platform/math/math_tables.hpp"
#include "platform/math/turns.hpp"

namespace velkora::math::detail {
namespace {

struct Quadrant {
  unsigned q;       // round(|x|·2/π) mod 4
  bool y_negative;  // y = |x| − q·π/2
  Fixed y;          // |y| <= π/4
};

Quadrant reduce(std::uint64_t bits) {
  Turns<5> t = pi_over_256_turns<5>(bits);
  // Add 64 (a half quadrant) at bit 317: q is then the top 2 bits, and the
  // 318 below, less 2^317, are y in units of 2^-311·π/256.
  t.w[0] += 1ull << 61;  // mod 2^320, as the turns are
  const unsigned q = unsigned(t.w[0] >> 62);
  const bool high_half = (t.w[0] >> 61) & 1;  // the 2^317 bit
  t.w[0] &= (1ull << 61) - 1;
  if (!high_half) {  // y < 0: |y| = 2^317 − rest
    bool borrow = false;
    for (int k = 4; k >= 0; --k) {
      const std::uint64_t v = t.w[k];
      t.w[k] = 0 - v - (borrow ? 1 : 0);
      borrow = borrow || v != 0;
    }
    t.w[0] &= (1ull << 61) - 1;
  }
  // |y|·2^-319·π: the 240-bit fraction of |y|·2^-319 are bits 318 .. 79.
  Fixed units{};
  for (int k = 0; k < 4; ++k) {
    const int low = 79 + 64 * k;  // bit index from the least significant end
    const int word = 4 - low / 64, s = low % 64;
    const std::uint64_t lo_part = t.w[word] >> s;
    const std::uint64_t hi_part = word > 0 && s ? t.w[word - 1] << (64 - s) : 0;
    units.w[k] = lo_part | hi_part;
  }
  return {q, !high_half, mul(units, fixed_from_words(tables::kPiFixed))};
}

// sin y and cos y for 0 <= y <= π/4 by Horner's rule to y^55.
Fixed sin_series(const Fixed& y) {
  const Fixed one = fixed_from_int(1);
  const Fixed y2 = mul(y, y);
  Fixed acc = one;
  for (std::uint64_t k = 27; k >= 1; --k) acc = sub(one, div_int(mul(y2, acc), (2 * k) * (2 * k + 1)));
  return mul(y, acc);
}

Fixed cos_series(const Fixed& y) {
  const Fixed one = fixed_from_int(1);
  const Fixed y2 = mul(y, y);
  Fixed acc = one;
  for (std::uint64_t k = 27; k >= 1; --k) acc = sub(one, div_int(mul(y2, acc), (2 * k - 1) * (2 * k)));
  return acc;
}

// ±sin or ±cos of x from its quadrant: sin(q·π/2 + y) for the sine.
SignedFixed trig(double x, bool cosine) {
  const Quadrant r = reduce(to_bits(x) & 0x7fffffffffffffffull);
  const unsigned q = (r.q + (cosine ? 1 : 0)) & 3;  // cos x = sin(x + π/2)
  const bool odd = q & 1;
  bool negative = q >= 2;
  if (!odd) negative = negative != r.y_negative;  // sin y keeps the sign of y
  if (!cosine && x < 0) negative = !negative;
  return {odd ? cos_series(r.y) : sin_series(r.y), negative};
}

// |e^r − 1| for |r| <= 0.36, r's sign given: Horner's rule to r^45.
Fixed expm1_magnitude(const Fixed& r, bool negative) {
  const Fixed one = fixed_from_int(1);
  Fixed acc = one;
  for (std::uint64_t n = 45; n >= 2; --n) {
    const Fixed term = div_int(mul(r, acc), n);
    acc = negative ? sub(one, term) : add(one, term);
  }
  return mul(r, acc);
}

double rounded(const SignedFixed& v) { return fixed_to_double(v.magnitude, v.negative); }

}  // namespace

SignedFixed sin_fixed(double x) { return trig(x, false); }
SignedFixed cos_fixed(double x) { return trig(x, true); }

SignedFixed tanh_fixed(double a) {
  // 2a = k·log 2 + r, |r| <= 0.36: any k near 2a/log 2 will do.
  const double y = 2 * a;
  const int k = int(y * 1.4426950408889634 + 0.5);
  bool r_negative;
  const Fixed k_log2 = mul_int(fixed_from_words(tables::kLn2Fixed), std::uint64_t(k));
  const Fixed r = distance(fixed_from_double(y), k_log2, &r_negative);
  const Fixed p = expm1_magnitude(r, r_negative);
  // tanh a = (e^(2a) − 1)/(e^(2a) + 1) = (e^r − 2^-k)/(e^r + 2^-k).
  Fixed numerator, denominator;
  if (k == 0) {
    numerator = p;
    denominator = add(p, fixed_from_int(2));
  } else {
    const Fixed one = fixed_from_int(1);
    const Fixed e_r = r_negative ? sub(one, p) : add(one, p);
    numerator = sub(e_r, power_of_half(k));
    denominator = add(e_r, power_of_half(k));
  }
  return {mul(numerator, reciprocal(denominator)), false};
}

SignedFixed log_fixed(double x) {
  std::uint64_t bits = to_bits(x);
  int k = 0;
  if (bits < 0x0010000000000000ull) {  // subnormal
    bits = to_bits(x * 0x1p52);
    k = -52;
  }
  // x = 2^k·z with z in [√2/2, √2).
  std::uint64_t mantissa = bits & ((1ull << 52) - 1);
  k += int(bits >> 52) - 1023;
  std::uint64_t exponent = 1023;
  if (mantissa > 0x6a09e667f3bcdull) {  // z would exceed √2
    exponent = 1022;
    ++k;
  }
  const Fixed z = fixed_from_double(from_bits((exponent << 52) | mantissa));
  const Fixed one = fixed_from_int(1);
  bool z_below_one;
  const Fixed s = mul(distance(z, one, &z_below_one), reciprocal(add(z, one)));  // |s| <= 0.172
  // atanh s = s + s^3/3 + s^5/5 + ..., each term below 2^-5 of the last.
  const Fixed s2 = mul(s, s);
  Fixed sum{}, term = s;
  for (std::uint64_t n = 1; n < 100; n += 2) {
    const Fixed part = div_int(term, n);
    if (!(part.w[0] | part.w[1] | part.w[2] | part.w[3])) break;
    sum = add(sum, part);
    term = mul(term, s2);
  }
  const Fixed log_z = add(sum, sum);
  if (k == 0) return {log_z, z_below_one};
  // |k|·log 2 >= 0.69 outweighs |log z| <= 0.35: the sign is k's.
  const Fixed k_log2 = mul_int(fixed_from_words(tables::kLn2Fixed), std::uint64_t(k < 0 ? -k : k));
  const bool same_sign = (k < 0) == z_below_one;
  return {same_sign ? add(k_log2, log_z) : sub(k_log2, log_z), k < 0};
}

double sin_accurate(double x) { return rounded(sin_fixed(x)); }
double cos_accurate(double x) { return rounded(cos_fixed(x)); }
double tanh_accurate(double a) { return rounded(tanh_fixed(a)); }
double log_accurate(double x) { return rounded(log_fixed(x)); }

}  // namespace velkora::math::detail
