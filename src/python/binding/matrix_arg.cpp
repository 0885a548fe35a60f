#include "python/binding/matrix_arg.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "python/binding/convert.hpp"
#include "python/binding/numpy_bridge.hpp"

namespace velkora::py {
namespace {

// A float64 ndarray of one or two dimensions read straight from its buffer
// (any strides): the same values and the same errors as reading it row by row
// through the sequence protocol, without an interpreter object per value.
std::optional<std::expected<MatrixF64, std::string>> read_float64_array(PyObject* obj,
                                                                        const std::string& name) {
  if (!is_exact_ndarray(obj)) return std::nullopt;
  auto* array = reinterpret_cast<PyArrayObject*>(obj);
  const int ndim = PyArray_NDIM(array);
  if ((ndim != 1 && ndim != 2) || !numpy_type_matches(array, NPY_FLOAT64)) return std::nullopt;
  const std::size_t rows = ndim == 2 ? static_cast<std::size_t>(PyArray_DIM(array, 0)) : 1;
  const std::size_t cols = static_cast<std::size_t>(PyArray_DIM(array, ndim - 1));
  if (ndim == 2 && rows == 0) return std::unexpected(name + " must not be an empty matrix.");
  if (cols == 0) {
    // A 1-D empty array is an empty sequence: a matrix of no rows.
    return std::unexpected(name + (ndim == 2 ? " must not have zero columns." : " must not be an empty matrix."));
  }
  const char* base = static_cast<const char*>(PyArray_DATA(array));
  const npy_intp row_stride = ndim == 2 ? PyArray_STRIDE(array, 0) : 0;
  const npy_intp col_stride = PyArray_STRIDE(array, ndim - 1);
  MatrixF64 m{std::vector<double>(rows * cols), rows, cols};
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) {
      std::memcpy(&m.data[i * cols + j], base + npy_intp(i) * row_stride + npy_intp(j) * col_stride,
                  sizeof(double));
    }
  }
  return m;
}

}  // namespace

std::expected<MatrixF64, std::string> extract_matrix_f64(PyObject* obj, const char* label) {
  const std::string name(label);
  if (auto fast = read_float64_array(obj, name)) return std::move(*fast);
  std::vector<std::vector<double>> rows;
  // A flat list or tuple goes straight to the flat reading: the nested one
  // would only raise at its first item.
  if (!first_item_rules_out_rows(obj) && Arg<std::vector<std::vector<double>>>::load(obj, rows)) {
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
  drop_reading_error();  // of the nested reading, when it ran
  std::vector<double> flat;
  if (Arg<std::vector<double>>::load(obj, flat)) {
    if (flat.empty()) return std::unexpected(name + " must not be an empty vector.");
    const std::size_t n = flat.size();
    return MatrixF64{std::move(flat), 1, n};
  }
  drop_reading_error();
  return std::unexpected(name + " must be a 1-D or 2-D float array.");
}

}  // namespace velkora::py
