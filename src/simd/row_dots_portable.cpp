// Ordered row dot products over 2 lanes, built with
// -ffp-contract=off (see row_dots_lanes.hpp); every tier gives the same bits.
#include "simd/row_dots_lanes.hpp"

namespace velkora::simd::portable {

void ordered_row_dots_portable(const double* a, const double* b, std::size_t stride, std::size_t n,
                             std::size_t rows, double* out) {
  ordered_row_dots_lanes<Lanes<2>>(a, b, stride, n, rows, out);
}

}  // namespace velkora::simd::portable
