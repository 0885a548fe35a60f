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
      V::transpose(tile);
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
