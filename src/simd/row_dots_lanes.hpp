// Dot products of several rows at once, one row per lane: each lane adds its
// own products in index order from −0.0, so every sum is the sequential one
// whatever the lane count. Products are formed row-wise (contiguous loads)
// and transposed in registers into one column per step.
#pragma once

#include <algorithm>

#include "simd/lanes.hpp"

namespace velkora::simd {
namespace {

template <class V>
struct RowDotLanes {
  static constexpr std::size_t L = V::width;
  using F = typename V::F;

  // One butterfly stage of the in-register transpose: lanes with bit D set
  // trade places between rows a and a + D.
  template <std::size_t D, std::size_t... M>
  static void swap_blocks(F& a, F& b, std::index_sequence<M...>) {
    const F low = __builtin_shufflevector(a, b, ((M & D) ? L + M - D : M)...);
    const F high = __builtin_shufflevector(a, b, ((M & D) ? L + M : M + D)...);
    a = low;
    b = high;
  }

  template <std::size_t D>
  static void transpose_stage(F (&rows)[L]) {
    if constexpr (D < L) {
      for (std::size_t r = 0; r < L; ++r) {
        if ((r & D) == 0) swap_blocks<D>(rows[r], rows[r + D], std::make_index_sequence<L>{});
      }
      transpose_stage<2 * D>(rows);
    }
  }

  // out[r] for r < rows <= L.
  static void dots(const double* a, const double* b, std::size_t stride, std::size_t n,
                   std::size_t rows, double* out) {
    const double* ra[L];
    const double* rb[L];
    for (std::size_t r = 0; r < L; ++r) {
      const std::size_t row = std::min(r, rows - 1);  // spare lanes repeat the last row
      ra[r] = a + row * stride;
      rb[r] = b + row * stride;
    }
    F sum = V::splat(-0.0);
    std::size_t j = 0;
    for (; j + L <= n; j += L) {
      F tile[L];
      for (std::size_t r = 0; r < L; ++r) tile[r] = V::load(ra[r] + j) * V::load(rb[r] + j);
      transpose_stage<1>(tile);
      for (std::size_t c = 0; c < L; ++c) sum += tile[c];
    }
    for (; j < n; ++j) {
      F column;
      for (std::size_t r = 0; r < L; ++r) column[r] = ra[r][j] * rb[r][j];
      sum += column;
    }
    for (std::size_t r = 0; r < rows; ++r) out[r] = sum[r];
  }
};

template <class V>
void ordered_row_dots_lanes(const double* a, const double* b, std::size_t stride, std::size_t n,
                            std::size_t rows, double* out) {
  constexpr std::size_t L = V::width;
  for (std::size_t first = 0; first < rows; first += L) {
    RowDotLanes<V>::dots(a + first * stride, b + first * stride, stride, n,
                         std::min(L, rows - first), out + first);
  }
}

}  // namespace
}  // namespace velkora::simd
