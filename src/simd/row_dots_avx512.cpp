// Ordered row dot products over 8 lanes, built with -mavx512f and
// -ffp-contract=off (see row_dots_lanes.hpp); every tier gives the same bits.
#include "simd/row_dots_lanes.hpp"

namespace velkora::simd::avx512 {

void ordered_row_dots_avx512(const double* a, const double* b, std::size_t stride, std::size_t n,
                             std::size_t rows, double* out) {
  ordered_row_dots_lanes<Lanes<8>>(a, b, stride, n, rows, out);
}

}  // namespace velkora::simd::avx512
