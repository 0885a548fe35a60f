// The engine's sine, evaluated lane by lane: three-part Cody–Waite reduction
// by π/2 to a double-double y0 + y1 with |y0| <= π/4, then the sine or cosine
// polynomial of the quadrant with the y1 correction (the classic fdlibm
// kernels), which keeps the error below 1 ulp. The reduction is exact for
// |x| <= 2^20; beyond that, and for inf and NaN, math::sin takes over.
// Odd by construction: sin(−x) is −sin(x) bit for bit.
#pragma once

#include <cmath>

#if defined(__AVX512F__) || defined(__FMA__)
#include <immintrin.h>
#endif

#include "platform/math/deterministic_math.hpp"
#include "simd/lanes.hpp"

namespace velkora::simd {
namespace {

constexpr double kSineReductionLimit = 0x1p20;  // n = round(x·2/π) keeps 20 bits

template <class V>
struct SineLanes {
  using F = typename V::F;
  using U = typename V::U;

  // π/2 in three 33-bit parts and the tail of the third: n × part is exact.
  static constexpr double inv_pio2 = 6.36619772367581382433e-01;
  static constexpr double pio2_1 = 1.57079632673412561417e+00;
  static constexpr double pio2_2 = 6.07710050630396597660e-11;
  static constexpr double pio2_3 = 2.02226624871116645580e-21;
  static constexpr double pio2_3t = 8.47842766036889956997e-32;
  static constexpr double round_shift = 0x1.8p52;  // adding it rounds to an integer

  static constexpr double s1 = -1.66666666666666324348e-01;
  static constexpr double s2 = 8.33333333332248946124e-03;
  static constexpr double s3 = -1.98412698298579493134e-04;
  static constexpr double s4 = 2.75573137070700676789e-06;
  static constexpr double s5 = -2.50507602534068634195e-08;
  static constexpr double s6 = 1.58969099521155010221e-10;
  static constexpr double c1 = 4.16666666666666019037e-02;
  static constexpr double c2 = -1.38888888888741095749e-03;
  static constexpr double c3 = 2.48015872894767294178e-05;
  static constexpr double c4 = -2.75573143513906633035e-07;
  static constexpr double c5 = 2.08757232129817482790e-09;
  static constexpr double c6 = -1.13596475577881948265e-11;

  static constexpr std::uint64_t sign_bit = 0x8000000000000000ull;

  // t − fn × part where the product is exact (n has at most 20 bits, each
  // part 33): one rounding either way, so the fused form where the tier has
  // one gives the same bits.
  [[gnu::always_inline]] static F minus_exact_product(F t, F fn, double part) {
#if defined(__AVX512F__)
    if constexpr (V::width == 8) return _mm512_fnmadd_pd(fn, _mm512_set1_pd(part), t);
#endif
#if defined(__FMA__)
    if constexpr (V::width == 4) return _mm256_fnmadd_pd(fn, _mm256_set1_pd(part), t);
#endif
    return t - fn * part;
  }

  // The reduction to y0 + y1 and the quadrant's polynomial, for |a| within
  // the reduction limit; the quadrant is n mod 4 in the low bits.
  [[gnu::always_inline]] static F reduced_sine(F a, U& quadrant) {
    const F k = a * inv_pio2 + round_shift;
    quadrant = V::bits(k);  // n in the low bits
    const F fn = k - round_shift;
    // a − n·π/2 = r − w after each part; every rounding error of the
    // subtractions is kept (t − part = r + error, the error exact).
    F r = minus_exact_product(a, fn, pio2_1);  // exact
    F t = r;
    r = minus_exact_product(t, fn, pio2_2);
    const F error = minus_exact_product(t - r, fn, pio2_2);
    t = r;
    r = minus_exact_product(t, fn, pio2_3);
    const F w = fn * pio2_3t - (minus_exact_product(t - r, fn, pio2_3) + error);
    const F y0 = r - w;
    const F y1 = (r - y0) - w;

    const F z = y0 * y0;
    const F zz = z * z;
    const F sr = s2 + z * (s3 + z * s4) + z * zz * (s5 + z * s6);
    const F v = z * y0;
    const F sin_y = y0 - ((z * (0.5 * y1 - v * sr) - y1) - v * s1);
    const F cr = z * (c1 + z * (c2 + z * c3)) + zz * zz * (c4 + z * (c5 + z * c6));
    const F hz = 0.5 * z;
    const F one_less = 1.0 - hz;
    const F cos_y = one_less + (((1.0 - one_less) - hz) + (z * cr - y0 * y1));

    return (quadrant & 1) != 0 ? cos_y : sin_y;
  }

  // sin of every lane; `slow` gets all-ones in lanes beyond the reduction
  // limit (and inf, NaN), whose results the caller replaces.
  [[gnu::always_inline]] static F sine(F x, U& slow) {
    const U sign = V::bits(x) & sign_bit;
    const F a = V::from_bits(V::bits(x) ^ sign);
    slow = ~V::mask(a <= kSineReductionLimit);

    U quadrant;
    const U value = V::bits(reduced_sine(a, quadrant));
    return V::from_bits(value ^ ((quadrant << 62) & sign_bit) ^ sign);
  }

  // sine() of lanes known to be within the reduction limit (no inf or NaN),
  // with the same bits: x keeps its sign through the reduction, since every
  // step of it and both polynomials are odd or even under round-to-nearest,
  // and the low bits of n are its residue mod 4 for either sign.
  [[gnu::always_inline]] static F sine_in_range(F x) {
    U quadrant;
    const U value = V::bits(reduced_sine(x, quadrant));
    return V::from_bits(value ^ ((quadrant << 62) & sign_bit));
  }
};

// out[j] = sin(x[j] − origin), the difference rounded first.
template <class V>
void sine_of_differences_lanes(const double* x, double origin, double* out, std::size_t n) {
  constexpr std::size_t L = V::width;
  using F = typename V::F;
  using U = typename V::U;
  U slow_seen{};
  std::size_t j = 0;
  for (; j + L <= n; j += L) {
    U slow;
    V::store(out + j, SineLanes<V>::sine(V::load(x + j) - origin, slow));
    slow_seen |= slow;
  }
  if (j < n) {
    double tail[L] = {};
    std::memcpy(tail, x + j, (n - j) * sizeof(double));
    U slow;
    F result = SineLanes<V>::sine(V::load(tail) - origin, slow);
    for (std::size_t l = n - j; l < L; ++l) slow[l] = 0;  // padding
    slow_seen |= slow;
    V::store(tail, result);
    std::memcpy(out + j, tail, (n - j) * sizeof(double));
  }
  if (!V::any(slow_seen)) return;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = x[i] - origin;
    if (!(std::fabs(d) <= kSineReductionLimit)) out[i] = math::sin(d);
  }
}

// The table of an oscillator step: n × n entries, (i, j) = sin(θ_j − θ_i)
// at i·n + j. The block of 8 rows from `first` (a multiple of 8, first + 8 <=
// n) fills its entries from column `first` on and, for every whole block of 8
// columns to the right, the transposed entries of that block's rows in its
// own 8 columns: (j, i) = sin(θ_i − θ_j) is 0 − (i, j), because θ_i − θ_j is
// exactly −(θ_j − θ_i) and the sine is odd. Two cases keep the bits of the
// direct sine: a zero difference d (the sine of ±0 is d itself, while 0 − m
// would be +0), and differences math::sin takes (recomputed below).
template <class V>
void sine_table_block_lanes(double* table, const double* theta, std::size_t n, std::size_t first) {
  constexpr std::size_t L = V::width;
  using F = typename V::F;
  using U = typename V::U;
  const std::size_t whole_end = n / 8 * 8;
  U slow_seen{};
  for (std::size_t i0 = first; i0 < first + 8; i0 += L) {
    for (std::size_t r = 0; r < L; ++r) {  // the diagonal tile
      sine_of_differences_lanes<V>(theta + i0, theta[i0 + r], table + (i0 + r) * n + i0, L);
    }
    for (std::size_t j0 = i0 + L; j0 < whole_end; j0 += L) {
      F tile[L];
      for (std::size_t r = 0; r < L; ++r) {
        U slow;
        tile[r] = SineLanes<V>::sine(V::load(theta + j0) - theta[i0 + r], slow);
        slow_seen |= slow;
        V::store(table + (i0 + r) * n + j0, tile[r]);
      }
      V::transpose(tile);  // tile[c] lane r: entry (i0 + r, j0 + c)
      const F theta_i = V::load(theta + i0);
      for (std::size_t c = 0; c < L; ++c) {
        const F d = theta_i - theta[j0 + c];
        const U zero = V::mask(d == 0.0);
        V::store(table + (j0 + c) * n + i0, V::select(zero, d, 0.0 - tile[c]));
      }
    }
    for (std::size_t r = 0; r < L; ++r) {  // columns of the last, partial block
      sine_of_differences_lanes<V>(theta + whole_end, theta[i0 + r],
                                   table + (i0 + r) * n + whole_end, n - whole_end);
    }
  }
  if (!V::any(slow_seen)) return;
  for (std::size_t i = first; i < first + 8; ++i) {  // both sides of every tile
    for (std::size_t j = first; j < whole_end; ++j) {
      const double d = theta[j] - theta[i];
      if (std::fabs(d) <= kSineReductionLimit) continue;
      table[i * n + j] = math::sin(d);
      table[j * n + i] = math::sin(theta[i] - theta[j]);
    }
  }
}

}  // namespace
}  // namespace velkora::simd
