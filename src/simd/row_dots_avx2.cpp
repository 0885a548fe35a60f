// Ordered row dot products over 4 lanes, built with -mavx2 and
// -ffp-contract=off (see row_dots_lanes.hpp); every tier gives the same bits.
#include "simd/row_dots_lanes.hpp"

namespace velkora::simd::avx2 {

void ordered_row_dots_avx2(const double* a, const double* b, std::size_t stride, std::size_t n,
                             std::size_t rows, double* out) {
  ordered_row_dots_lanes<Lanes<4>>(a, b, stride, n, rows, out);
}

}  // namespace velkora::simd::avx2
