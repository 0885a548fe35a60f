// Float matrices as the layers and solvers take them: row-major data with
// their row and column counts, and the row lists they hand back.
#pragma once

#include <cstddef>
#include <vector>

namespace velkora {

struct MatrixF64 {
  std::vector<double> data;  // rows * cols values, row after row
  std::size_t rows = 0;
  std::size_t cols = 0;
};

// rows lists of cols values each. The callers always pass rows * cols values;
// a shorter vector is an internal failure (slice range) at the first row that
// does not fit.
std::vector<std::vector<double>> reshape_flat_to_rows(std::vector<double> flat, std::size_t rows,
                                                      std::size_t cols);

}  // namespace velkora
