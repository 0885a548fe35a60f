// The engine's sine over 4 lanes, built with -mavx2 and -ffp-contract=off
// (see sine_lanes.hpp); every tier gives the same bits.
#include "simd/sine_lanes.hpp"

namespace velkora::simd::avx2 {

void sine_of_differences_avx2(const double* x, double origin, double* out, std::size_t n) {
  sine_of_differences_lanes<Lanes<4>>(x, origin, out, n);
}

void sine_table_block_avx2(double* table, const double* theta, std::size_t n,
                           std::size_t first) {
  sine_table_block_lanes<Lanes<4>>(table, theta, n, first);
}

}  // namespace velkora::simd::avx2
