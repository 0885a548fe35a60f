// The whole sine table of an oscillator step and every row's ordered dot
// product with a coupling matrix, in one pass on one thread: each L × L tile
// of sines is used while it is still in registers, for its own rows and,
// negated, for the mirrored tile (sin(θ_i − θ_j) is 0 − sin(θ_j − θ_i) for
// the phases this pass takes, see below), so each sine is evaluated once and
// neither the table nor the matrix is read back. The mirrored tiles take
// their weights from the transposed copy of the matrix's lower triangle,
// read row by row like the direct tiles: the matrix's own columns would be
// one cache line per row, which the hardware prefetchers do not follow.
//
// Every row's sum still runs in index order from −0.0: the blocks of rows
// are visited in order, and block I adds its columns I, I + 1, ... directly
// while the rows of each later block J receive their column block I as a
// mirror, after the column blocks before I and before their own turn.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "simd/row_dots_lanes.hpp"
#include "simd/sine_lanes.hpp"

namespace velkora::simd {
namespace {

// Phases whose table the pass gives with the bits of the direct sine: every
// difference stays within the reduction limit, and no phase is −0.0 (the one
// case where 0 − sin(θ_j − θ_i) would be +0.0 for a mirrored −0.0).
inline bool phases_fit_sine_table_sums(const double* theta, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const double t = theta[i];
    if (!(std::fabs(t) <= kSineReductionLimit / 2) || (t == 0.0 && std::signbit(t))) return false;
  }
  return true;
}

// Tables from this size on are written past the caches (streaming stores
// of whole cache lines, where the tier has them): nothing reads the table
// back during the pass, and a table this large would not stay cached for the
// next step, so reading each line in before overwriting it only costs.
constexpr std::size_t kStreamedTableBytes = std::size_t{4} << 20;

// Where the blocks of the pass start (column and row `lead`), and whether
// the table is streamed: for a streamed table, the column whose entries
// start a cache line in every row, so that every tile row is a whole line.
struct TableGrid {
  std::size_t lead = 0;
  bool streamed = false;
};

template <std::size_t L>
TableGrid table_grid(const double* table, std::size_t n) {
#if defined(__AVX512F__)
  const auto address = reinterpret_cast<std::uintptr_t>(table);
  if (L == 8 && n % 8 == 0 && address % 8 == 0 && n * n * sizeof(double) >= kStreamedTableBytes) {
    return {(8 - address / 8 % 8) % 8, true};
  }
#endif
  (void)table;
  (void)n;
  return {};
}

// table (i, j) = sin(θ_j − θ_i) at i·n + j and sums[i] = Σ_j m[i·n + j] ×
// table[i·n + j], where m_above holds m[j·n + i] for every j > i, row i's from
// i·n − i(i+1)/2 on; false, with nothing written, for phases the pass does not take.
//
// The blocks of L rows and columns start at column `lead` (table_grid):
// the rows and columns before it, like those after the last whole block, are
// computed directly, the columns first in every row's sum.
template <class V>
bool sine_table_sums_lanes(double* table, const double* theta, std::size_t n, const double* m,
                           const double* m_above, double* sums) {
  constexpr std::size_t L = V::width;
  using F = typename V::F;
  if (!phases_fit_sine_table_sums(theta, n)) return false;
  const auto [lead, streamed] = table_grid<L>(table, n);
  const std::size_t end = lead + (n - lead) / L * L;  // of the whole blocks
  auto store_table = [&](double* p, F v) {
#if defined(__AVX512F__)
    if constexpr (L == 8) {
      if (streamed) return _mm512_stream_pd(p, v);
    }
#endif
    V::store(p, v);
  };
  // Row block I's sines of columns J .. J + L − 1 as rows of lanes: s[r] lane c
  // is (I + r, J + c); the products with m are added column by column.
  auto direct_tile = [&](std::size_t I, std::size_t J, F (&s)[L], F& acc) {
    const F theta_j = V::load(theta + J);
    F p[L];
#pragma GCC unroll 8
    for (std::size_t r = 0; r < L; ++r) {
      s[r] = SineLanes<V>::sine_in_range(theta_j - theta[I + r]);
      store_table(table + (I + r) * n + J, s[r]);
      p[r] = V::load(m + (I + r) * n + J) * s[r];
    }
    V::transpose(p);
#pragma GCC unroll 8
    for (std::size_t c = 0; c < L; ++c) acc += p[c];
  };
  // Columns [first, last) of rows I .. I + L − 1, one column per step with a
  // row in each lane, added to acc.
  auto direct_columns = [&](std::size_t I, std::size_t first, std::size_t last, F& acc) {
    const F theta_i = V::load(theta + I);
    for (std::size_t j = first; j < last; ++j) {
      const F column = SineLanes<V>::sine_in_range(V::splat(theta[j]) - theta_i);
      F weights;
      for (std::size_t r = 0; r < L; ++r) {
        table[(I + r) * n + j] = column[r];
        weights[r] = m[(I + r) * n + j];
      }
      acc += weights * column;
    }
  };
  for (std::size_t I = lead; I < end; I += L) {
    F acc = V::splat(-0.0);
    direct_columns(I, 0, lead, acc);
    V::store(sums + I, acc);
  }
  for (std::size_t I = lead; I < end; I += L) {
    F acc = V::load(sums + I);  // the columns before I
    std::size_t above[L];  // + j: m[j·n + I + r] (wrapping, j > I + r)
    for (std::size_t r = 0; r < L; ++r) {
      const std::size_t i = I + r;
      above[r] = i * n - i * (i + 1) / 2 - i - 1;
    }
    F s[L];
    direct_tile(I, I, s, acc);
    for (std::size_t J = I + L; J < end; J += L) {
      direct_tile(I, J, s, acc);
      // Row J + c's products in lane c, column I + r in step r.
      F acc_j = V::load(sums + J);
#pragma GCC unroll 8
      for (std::size_t r = 0; r < L; ++r) {
        s[r] = 0.0 - s[r];
        acc_j += V::load(m_above + (above[r] + J)) * s[r];
      }
      V::store(sums + J, acc_j);
      V::transpose(s);  // s[c] lane r: (J + c, I + r)
#pragma GCC unroll 8
      for (std::size_t c = 0; c < L; ++c) store_table(table + (J + c) * n + I, s[c]);
    }
    direct_columns(I, end, n, acc);
    V::store(sums + I, acc);
  }
#if defined(__AVX512F__)
  if (streamed) _mm_sfence();  // the streamed lines before anything the caller does next
#endif
  // The rows outside the whole blocks, each whole.
  auto direct_rows = [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      sine_of_differences_lanes<V>(theta, theta[i], table + i * n, n);
    }
    for (std::size_t i = first; i < last; i += L) {
      RowDotLanes<V>::dots(m + i * n, table + i * n, n, n, std::min(L, last - i), sums + i);
    }
  };
  direct_rows(0, lead);
  direct_rows(end, n);
  return true;
}

}  // namespace
}  // namespace velkora::simd
