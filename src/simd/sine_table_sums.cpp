// The weights layout of sine_table_sums (no vector code: built without ISA
// flags).
#include "simd/simd.hpp"

namespace velkora::simd {

std::vector<double> lower_triangle_by_rows(std::span<const double> m, std::size_t n) {
  std::vector<double> out;
  out.reserve(n * (n - (n > 0)) / 2);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) out.push_back(m[j * n + i]);
  }
  return out;
}

}  // namespace velkora::simd
