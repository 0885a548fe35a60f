// Ordered matrix products over 4 lanes, built with -mavx2 and -ffp-contract=off
// (see matrix_product_lanes.hpp); every tier gives the same bits.
#include "simd/matrix_product_lanes.hpp"

namespace velkora::simd::avx2 {

void ordered_matrix_product_avx2(const double* a, const double* b, std::size_t rows,
                                 std::size_t inner, std::size_t cols, double* out) {
  ordered_matrix_product_lanes<Lanes<4>>(a, b, rows, inner, cols, out);
}

}  // namespace velkora::simd::avx2
