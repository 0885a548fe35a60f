// The engine's sine over 2 lanes, built with -ffp-contract=off
// (see sine_lanes.hpp); every tier gives the same bits.
#include "simd/sine_lanes.hpp"
#include "simd/sine_table_sums_lanes.hpp"

namespace velkora::simd::portable {

void sine_of_differences_portable(const double* x, double origin, double* out, std::size_t n) {
  sine_of_differences_lanes<Lanes<2>>(x, origin, out, n);
}

void sine_table_block_portable(double* table, const double* theta, std::size_t n,
                               std::size_t first) {
  sine_table_block_lanes<Lanes<2>>(table, theta, n, first);
}

bool sine_table_sums_portable(double* table, const double* theta, std::size_t n, const double* m,
                          const double* m_above, double* sums) {
  return sine_table_sums_lanes<Lanes<2>>(table, theta, n, m, m_above, sums);
}

}  // namespace velkora::simd::portable
