// Ordered matrix products over 8 lanes, built with -mavx512f and -ffp-contract=off
// (see matrix_product_lanes.hpp); every tier gives the same bits.
#include "simd/matrix_product_lanes.hpp"

namespace velkora::simd::avx512 {

void ordered_matrix_product_avx512(const double* a, const double* b, std::size_t rows,
                                   std::size_t inner, std::size_t cols, double* out) {
  ordered_matrix_product_lanes<Lanes<8>>(a, b, rows, inner, cols, out);
}

}  // namespace velkora::simd::avx512
