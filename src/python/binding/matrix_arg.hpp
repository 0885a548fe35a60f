// Float matrix arguments: a sequence of equal-length float rows, or one flat
// float sequence read as a single row. Every error starts with the caller's
// label ("Q", "adj_matrix", "coupling", ...).
#pragma once

#include <expected>
#include <string>

#include "matrix/matrix_f64.hpp"
#include "python/binding/python.hpp"

namespace velkora::py {

// Returns the matrix or the ValueError text for `label`; no conversion error
// of either reading escapes.
std::expected<MatrixF64, std::string> extract_matrix_f64(PyObject* obj, const char* label);

}  // namespace velkora::py
