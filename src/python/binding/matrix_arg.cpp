#include "python/binding/matrix_arg.hpp"

#include <vector>

#include "python/binding/convert.hpp"

namespace velkora::py {

std::expected<MatrixF64, std::string> extract_matrix_f64(PyObject* obj, const char* label) {
  const std::string name(label);
  std::vector<std::vector<double>> rows;
  if (Arg<std::vector<std::vector<double>>>::load(obj, rows)) {
    if (rows.empty()) return std::unexpected(name + " must not be an empty matrix.");
    const std::size_t cols = rows.front().size();
    if (cols == 0) return std::unexpected(name + " must not have zero columns.");
    MatrixF64 m{{}, rows.size(), cols};
    m.data.reserve(rows.size() * cols);
    for (const auto& row : rows) {
      if (row.size() != cols) return std::unexpected(name + " must be a rectangular matrix.");
      m.data.insert(m.data.end(), row.begin(), row.end());
    }
    return m;
  }
  PyErr_Clear();
  std::vector<double> flat;
  if (Arg<std::vector<double>>::load(obj, flat)) {
    if (flat.empty()) return std::unexpected(name + " must not be an empty vector.");
    const std::size_t n = flat.size();
    return MatrixF64{std::move(flat), 1, n};
  }
  PyErr_Clear();
  return std::unexpected(name + " must be a 1-D or 2-D float array.");
}

}  // namespace velkora::py
