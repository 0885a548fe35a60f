// Attention over three float matrices: each query row scores every key row by
// a plain dot product, the scores of the row are divided by their sum (no
// scaling, no softmax), and the result is the weighted sum of the value rows.
//
// Float form, its SC form (Bernoulli streams, AND and set-bit counts) and a
// multi-head form that runs the float form on equal column blocks. Matrices
// are row-major `MatrixF64`s; results are flat q_rows x v_cols data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "matrix/matrix_f64.hpp"

namespace velkora::attention {

struct StochasticAttention {
  // Kept as given; no computation reads it.
  std::uint64_t dim_k = 0;

  // Float attention; fails with the text of validate_shapes.
  std::expected<std::vector<double>, std::string> forward(const MatrixF64& q, const MatrixF64& k,
                                                          const MatrixF64& v) const;
};

// Column and row agreement first, then each matrix's data length against
// rows x cols (the latter only fail for matrices built by hand).
std::expected<void, std::string> validate_shapes(std::uint64_t q_len, std::uint64_t q_rows,
                                                 std::uint64_t q_cols, std::uint64_t k_len,
                                                 std::uint64_t k_rows, std::uint64_t k_cols,
                                                 std::uint64_t v_len, std::uint64_t v_rows,
                                                 std::uint64_t v_cols);

// The rows joined in order, each copied whole.
std::vector<double> flatten_rows(std::vector<std::vector<double>> rows, std::size_t n_rows,
                                 std::size_t n_cols);

// Columns head * head_dim .. (head + 1) * head_dim - 1 of every row. A block
// beyond the data is an internal failure.
MatrixF64 extract_head_columns(std::span<const double> data, std::size_t rows, std::size_t cols,
                               std::size_t head, std::size_t head_dim);

// SC attention: every stream from one ChaCha8 generator seeded with `seed`, in
// the order Q, K, V, weights; `length` bits per stream (length 0 is refused).
std::expected<std::vector<double>, std::string> forward_sc(const StochasticAttention& attention,
                                                           const MatrixF64& q, const MatrixF64& k,
                                                           const MatrixF64& v, std::uint64_t length,
                                                           std::uint64_t seed);

// The float form on n_heads equal column blocks, head outputs side by side.
std::expected<std::vector<double>, std::string> forward_multihead(
    const StochasticAttention& attention, const MatrixF64& q, const MatrixF64& k,
    const MatrixF64& v, std::uint64_t n_heads);

}  // namespace velkora::attention
