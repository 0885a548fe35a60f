/*
 * Cuts a flat row-major vector into rows lists of cols values each, copying each row's slice, and
 * fails internally when a row's end passes the data.
 */
#include "matrix/matrix_f64.hpp"

#include "platform/failure.hpp"

namespace velkora {

std::vector<std::vector<double>> reshape_flat_to_rows(std::vector<double> flat, std::size_t rows,
                                                      std::size_t cols) {
  std::vector<std::vector<double>> out;
  out.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) {
    // Example: 5 values and cols 3 give row 1 an end of 6, past 5, so it fails.
    const std::size_t end = (i + 1) * cols;
    if (end > flat.size()) fail_slice_end(end, flat.size());
    out.emplace_back(flat.begin() + static_cast<std::ptrdiff_t>(i * cols),
                     flat.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return out;
}

}  // namespace velkora
