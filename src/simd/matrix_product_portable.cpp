// Ordered matrix products over 2 lanes, built with -ffp-contract=off
// (see matrix_product_lanes.hpp); every tier gives the same bits.
#include "simd/matrix_product_lanes.hpp"

namespace velkora::simd::portable {

void ordered_matrix_product_portable(const double* a, const double* b, std::size_t rows,
                                     std::size_t inner, std::size_t cols, double* out) {
  ordered_matrix_product_lanes<Lanes<2>>(a, b, rows, inner, cols, out);
}

}  // namespace velkora::simd::portable
