// The engine's sine over 4 lanes, built with -mavx2 -mfma and -ffp-contract=off
// (see sine_lanes.hpp); every tier gives the same bits.
#include "simd/sine_lanes.hpp"
#include "simd/sine_table_sums_lanes.hpp"

namespace velkora::simd::avx2 {

void sine_of_differences_avx2(const double* x, double origin, double* out, std::size_t n) {
  sine_of_differences_lanes<Lanes<4>>(x, origin, out, n);
}

void sine_table_block_avx2(double* table, const double* theta, std::size_t n,
                           std::size_t first) {
  sine_table_block_lanes<Lanes<4>>(table, theta, n, first);
}

bool sine_table_sums_avx2(double* table, const double* theta, std::size_t n, const double* m,
                          const double* m_above, double* sums) {
  return sine_table_sums_lanes<Lanes<4>>(table, theta, n, m, m_above, sums);
}

}  // namespace velkora::simd::avx2
