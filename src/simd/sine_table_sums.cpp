// The weights layout of sine_table_sums (no vector code: built without ISA
// flags).
#include <algorithm>

#include "simd/simd.hpp"

namespace velkora::simd {

std::vector<double> lower_triangle_by_rows(std::span<const double> m, std::size_t n) {
  std::vector<double> out(n * (n - (n > 0)) / 2);
  // Rows of the output in bands, so that each read of m takes a run of a row.
  constexpr std::size_t band = 32;
  for (std::size_t first = 0; first < n; first += band) {
    const std::size_t last = std::min(n, first + band);
    for (std::size_t j = first + 1; j < n; ++j) {
      for (std::size_t i = first; i < std::min(last, j); ++i) {
        out[i * n - i * (i + 1) / 2 + (j - i - 1)] = m[j * n + i];
      }
    }
  }
  return out;
}

}  // namespace velkora::simd
