// Unsigned fixed-point numbers of 256 bits, 240 of them after the point, for
// the accurate paths of platform/math only. Integer arithmetic alone, so the
// results are the same on every processor whatever the floating-point state.
// Sums and differences are exact; a product or quotient truncates to the
// 2^-240 grid.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/math/extended.hpp"

namespace velkora::math::detail {

struct Fixed {
  std::uint64_t w[4];  // least significant first; value = w · 2^-240
};

constexpr int kFixedPoint = 240;

inline Fixed fixed_from_words(const std::uint64_t (&w)[4]) { return {{w[0], w[1], w[2], w[3]}}; }

// An integer n < 2^16.
inline Fixed fixed_from_int(std::uint64_t n) { return {{0, 0, 0, n << (kFixedPoint - 192)}}; }

inline Fixed add(const Fixed& a, const Fixed& b) {
  Fixed r;
  unsigned carry = 0;
  for (int k = 0; k < 4; ++k) {
    const unsigned __int128 s = (unsigned __int128)a.w[k] + b.w[k] + carry;
    r.w[k] = std::uint64_t(s);
    carry = unsigned(s >> 64);
  }
  return r;
}

// a − b for a >= b.
inline Fixed sub(const Fixed& a, const Fixed& b) {
  Fixed r;
  unsigned borrow = 0;
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t d = a.w[k] - b.w[k];
    r.w[k] = d - borrow;
    borrow = (a.w[k] < b.w[k]) || (d < borrow);
  }
  return r;
}

inline bool less(const Fixed& a, const Fixed& b) {
  for (int k = 3; k >= 0; --k) {
    if (a.w[k] != b.w[k]) return a.w[k] < b.w[k];
  }
  return false;
}

// |a − b|, and whether a < b.
inline Fixed distance(const Fixed& a, const Fixed& b, bool* below) {
  *below = less(a, b);
  return *below ? sub(b, a) : sub(a, b);
}

inline Fixed mul(const Fixed& a, const Fixed& b) {
  std::uint64_t p[8] = {};
  for (int i = 0; i < 4; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 4; ++j) {
      const unsigned __int128 t = (unsigned __int128)a.w[i] * b.w[j] + p[i + j] + carry;
      p[i + j] = std::uint64_t(t);
      carry = std::uint64_t(t >> 64);
    }
    p[i + 4] = carry;
  }
  constexpr int s = kFixedPoint - 192;  // the product's point lies at bit 480
  Fixed r;
  for (int k = 0; k < 4; ++k) r.w[k] = (p[k + 3] >> s) | (p[k + 4] << (64 - s));
  return r;
}

// a · n, exact while it stays below 2^16.
inline Fixed mul_int(const Fixed& a, std::uint64_t n) {
  Fixed r;
  std::uint64_t carry = 0;
  for (int k = 0; k < 4; ++k) {
    const unsigned __int128 t = (unsigned __int128)a.w[k] * n + carry;
    r.w[k] = std::uint64_t(t);
    carry = std::uint64_t(t >> 64);
  }
  return r;
}

inline Fixed div_int(const Fixed& a, std::uint64_t n) {
  Fixed r;
  std::uint64_t rest = 0;
  for (int k = 3; k >= 0; --k) {
    const unsigned __int128 t = ((unsigned __int128)rest << 64) | a.w[k];
    r.w[k] = std::uint64_t(t / n);
    rest = std::uint64_t(t % n);
  }
  return r;
}

// 2^-n for 0 <= n <= 240.
inline Fixed power_of_half(int n) {
  Fixed r{};
  const int bit = kFixedPoint - n;
  r.w[bit / 64] = 1ull << (bit % 64);
  return r;
}

// A finite double 0 <= x < 2^16, exact when its last bit weighs 2^-240 or more.
inline Fixed fixed_from_double(double x) {
  const std::uint64_t bits = to_bits(x);
  if (bits == 0) return {};
  const int e = int(bits >> 52) - 1075 + kFixedPoint;  // x = m·2^(e − 240)
  const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
  Fixed r{};
  if (e < 0) {
    r.w[0] = e > -64 ? m >> -e : 0;
    return r;
  }
  r.w[e / 64] = m << (e % 64);
  if (e % 64 > 11) r.w[e / 64 + 1] = m >> (64 - e % 64);
  return r;
}

// The 64 bits of a from bit `low` on (bits past the top read as 0).
inline std::uint64_t bits_from(const Fixed& a, int low) {
  const int k = low / 64, s = low % 64;
  const std::uint64_t first = a.w[k] >> s;
  const std::uint64_t next = k < 3 ? a.w[k + 1] : 0;
  return s ? first | (next << (64 - s)) : first;
}

// ±a rounded to the nearest double (a below 2^16). A value this close to a
// midpoint that the truncated bits cannot tell its side is not reached by
// the accurate paths' arguments.
inline double fixed_to_double(const Fixed& a, bool negative) {
  int top = 3;
  while (top > 0 && a.w[top] == 0) --top;
  if (a.w[top] == 0) return negative ? -0.0 : 0.0;
  const int lead = 64 * top + 63 - std::countl_zero(a.w[top]);  // a's leading bit
  double value;
  if (lead < 53) {
    value = double(a.w[0]) * power_of_two(-kFixedPoint);
  } else {
    const std::uint64_t top54 = bits_from(a, lead - 53) & ((1ull << 54) - 1);
    value = double((top54 + 1) >> 1) * power_of_two(lead - 52 - kFixedPoint);
  }
  return negative ? -value : value;
}

// 1/d for 1/2 <= d < 2^15: Newton's iteration from the double reciprocal,
// each step doubling the 53 correct bits.
inline Fixed reciprocal(const Fixed& d) {
  const Fixed one = fixed_from_int(1);
  Fixed y = fixed_from_double(1.0 / fixed_to_double(d, false));
  for (int step = 0; step < 3; ++step) {
    bool below;
    const Fixed miss = distance(one, mul(d, y), &below);  // |1 − d·y|
    const Fixed correction = mul(y, miss);
    y = below ? sub(y, correction) : add(y, correction);
  }
  return y;
}

}  // namespace velkora::math::detail
