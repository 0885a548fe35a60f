// Row-major matrix products in which every entry is the sequential sum: entry
// (r, c) starts at +0.0 and adds a[r][t] × b[t][c] for t = 0, 1, ... in order,
// one rounding per operation. Lanes run over independent columns c, so every
// lane count gives the sequential bits. A tile of R rows × N column vectors
// reuses each loaded vector of b R times and each broadcast value of a N times.
#pragma once

#include <cstddef>

#include "simd/lanes.hpp"

namespace velkora::simd {
namespace {

template <class V>
struct MatrixProductLanes {
  static constexpr std::size_t L = V::width;
  static constexpr std::size_t kTileRows = 4;
  static constexpr std::size_t kTileVectors = 2;
  using F = typename V::F;

  // Columns 0 .. N * L - 1 of rows 0 .. R - 1 (b and out already offset to
  // the first column).
  template <std::size_t R, std::size_t N>
  static void tile(const double* a, std::size_t inner, const double* b, std::size_t cols,
                   double* out) {
    F acc[R][N];
    for (auto& row : acc) {
      for (F& v : row) v = F{};  // +0.0 in every lane
    }
    for (std::size_t t = 0; t < inner; ++t) {
      F bt[N];
      for (std::size_t n = 0; n < N; ++n) bt[n] = V::load(b + t * cols + n * L);
      for (std::size_t r = 0; r < R; ++r) {
        const F x = V::splat(a[r * inner + t]);
        for (std::size_t n = 0; n < N; ++n) acc[r][n] += x * bt[n];
      }
    }
    for (std::size_t r = 0; r < R; ++r) {
      for (std::size_t n = 0; n < N; ++n) V::store(out + r * cols + n * L, acc[r][n]);
    }
  }

  // Column c of rows 0 .. R - 1, for the columns left over by whole vectors.
  template <std::size_t R>
  static void column(const double* a, std::size_t inner, const double* b, std::size_t cols,
                     std::size_t c, double* out) {
    for (std::size_t r = 0; r < R; ++r) {
      double sum = 0.0;
      for (std::size_t t = 0; t < inner; ++t) sum += a[r * inner + t] * b[t * cols + c];
      out[r * cols + c] = sum;
    }
  }

  template <std::size_t R>
  static void rows(const double* a, std::size_t inner, const double* b, std::size_t cols,
                   double* out) {
    std::size_t c = 0;
    for (; c + kTileVectors * L <= cols; c += kTileVectors * L) {
      tile<R, kTileVectors>(a, inner, b + c, cols, out + c);
    }
    for (; c + L <= cols; c += L) tile<R, 1>(a, inner, b + c, cols, out + c);
    for (; c < cols; ++c) column<R>(a, inner, b, cols, c, out);
  }
};

template <class V>
void ordered_matrix_product_lanes(const double* a, const double* b, std::size_t rows,
                                  std::size_t inner, std::size_t cols, double* out) {
  using P = MatrixProductLanes<V>;
  std::size_t r = 0;
  for (; r + P::kTileRows <= rows; r += P::kTileRows) {
    P::template rows<P::kTileRows>(a + r * inner, inner, b, cols, out + r * cols);
  }
  for (; r < rows; ++r) P::template rows<1>(a + r * inner, inner, b, cols, out + r * cols);
}

}  // namespace
}  // namespace velkora::simd
