// |x|·256/π mod 512 by exact integer arithmetic on the bits of 2/π, for the
// reductions of sin and cos (extended and accurate): inline, as the
// extended path of large arguments cannot afford a call.
#pragma once

#include <cstdint>

#include "platform/math/math_tables.hpp"

namespace velkora::math::detail {

// |x|·256/π mod 512 as a 64·N-bit integer with 64·N − 9 bits after the
// point, most significant word first: below the exact value by less than
// 2^(62 − 64·N), however large |x| is. The accurate path takes 320 bits, the
// extended one 256.
template <int N>
struct Turns {
  std::uint64_t w[N];
};

// For a finite |x| >= 2^-27 given by its bits.
template <int N>
inline Turns<N> pi_over_256_turns(std::uint64_t bits) {
  const int e = int(bits >> 52) - 1075;  // |x| = m·2^e
  const std::uint64_t m = (bits & ((1ull << 52) - 1)) | (1ull << 52);
  // Bits of 2/π from weight 2^(1−e) on: the earlier ones add multiples of
  // 512 to m·2^e·256/π; 64·N of them leave an error below m·2^(9 − 64·N).
  const int first = 126 + e;
  const std::uint64_t* words = tables::kTwoOverPiBits + (first >> 6);
  const int s = first & 63;
  std::uint64_t w[N];
  for (int k = 0; k < N; ++k) w[k] = s ? (words[k] << s) | (words[k + 1] >> (64 - s)) : words[k];
  Turns<N> t;
  using u128 = unsigned __int128;
  u128 acc = 0;
  for (int k = N - 1; k >= 1; --k) {
    acc = u128(m) * w[k] + (acc >> 64);
    t.w[k] = std::uint64_t(acc);
  }
  t.w[0] = m * w[0] + std::uint64_t(acc >> 64);
  return t;
}

}  // namespace velkora::math::detail
