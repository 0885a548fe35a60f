#include "attention/stochastic_attention.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "bitstream/fused_encoders.hpp"
#include "bitstream/packed_bitstream.hpp"
#include "bitstream/stream_lanes.hpp"
#include "platform/buffer_size.hpp"
#include "platform/failure.hpp"
#include "platform/random/chacha8.hpp"
#include "platform/work_chunks.hpp"
#include "platform/worker_pool.hpp"
#include "simd/simd.hpp"

namespace velkora::attention {
namespace {

std::string decimal(std::uint64_t v) { return std::to_string(v); }

std::expected<void, std::string> check_data_length(const char* name, std::uint64_t len,
                                                   std::uint64_t rows, std::uint64_t cols) {
  const std::uint64_t expected = rows * cols;
  if (len == expected) return {};
  return std::unexpected(std::string(name) + " data length mismatch: got " + decimal(len) +
                         ", expected " + decimal(expected) + ".");
}

std::expected<void, std::string> check_data_lengths(const MatrixF64& q, const MatrixF64& k,
                                                    const MatrixF64& v) {
  if (auto ok = check_data_length("Q", q.data.size(), q.rows, q.cols); !ok) return ok;
  if (auto ok = check_data_length("K", k.data.size(), k.rows, k.cols); !ok) return ok;
  return check_data_length("V", v.data.size(), v.rows, v.cols);
}

std::expected<void, std::string> validate(const MatrixF64& q, const MatrixF64& k,
                                          const MatrixF64& v) {
  return validate_shapes(q.data.size(), q.rows, q.cols, k.data.size(), k.rows, k.cols,
                         v.data.size(), v.rows, v.cols);
}

// Query rows per parallel item: whole row tiles of the product kernel.
constexpr std::size_t kRowsPerBlock = 8;

// A row sum that compares equal to zero divides by 1 instead: the raw scores
// then act as the weights. A negative or NaN sum is used as it is.
double row_divisor(std::span<const double> scores) {
  double sum = 0.0;
  for (double s : scores) sum += s;
  return sum == 0.0 ? 1.0 : sum;
}

}  // namespace

std::expected<void, std::string> validate_shapes(std::uint64_t q_len, std::uint64_t q_rows,
                                                 std::uint64_t q_cols, std::uint64_t k_len,
                                                 std::uint64_t k_rows, std::uint64_t k_cols,
                                                 std::uint64_t v_len, std::uint64_t v_rows,
                                                 std::uint64_t v_cols) {
  if (q_cols != k_cols) {
    return std::unexpected("Q/K dimension mismatch: q_cols=" + decimal(q_cols) +
                           ", k_cols=" + decimal(k_cols) + ".");
  }
  if (k_rows != v_rows) {
    return std::unexpected("K/V row mismatch: k_rows=" + decimal(k_rows) +
                           ", v_rows=" + decimal(v_rows) + ".");
  }
  if (auto ok = check_data_length("Q", q_len, q_rows, q_cols); !ok) return ok;
  if (auto ok = check_data_length("K", k_len, k_rows, k_cols); !ok) return ok;
  return check_data_length("V", v_len, v_rows, v_cols);
}

std::vector<double> flatten_rows(std::vector<std::vector<double>> rows, std::size_t n_rows,
                                 std::size_t n_cols) {
  std::vector<double> flat;
  flat.reserve(n_rows * n_cols);
  for (auto& row : rows) {
    flat.insert(flat.end(), row.begin(), row.end());
    std::vector<double>().swap(row);
  }
  return flat;
}

MatrixF64 extract_head_columns(std::span<const double> data, std::size_t rows, std::size_t cols,
                               std::size_t head, std::size_t head_dim) {
  MatrixF64 block{std::vector<double>(rows * head_dim), rows, head_dim};
  for (std::size_t r = 0; r < rows; ++r) {
    const std::size_t begin = r * cols + head * head_dim;
    if (begin + head_dim > data.size()) fail_slice_end(begin + head_dim, data.size());
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(begin), head_dim,
                block.data.begin() + static_cast<std::ptrdiff_t>(r * head_dim));
  }
  return block;
}

std::expected<std::vector<double>, std::string> StochasticAttention::forward(
    const MatrixF64& q, const MatrixF64& k, const MatrixF64& v) const {
  if (auto ok = validate(q, k, v); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t dims = q.cols, keys = k.rows, v_cols = v.cols;

  // K transposed: one query's scores then accumulate over contiguous keys,
  // each score still summed over d in order from +0.0.
  const auto k_t = std::make_unique_for_overwrite<double[]>(keys * dims);
  for (std::size_t j = 0; j < keys; ++j) {
    for (std::size_t d = 0; d < dims; ++d) k_t[d * keys + j] = k.data[j * dims + d];
  }

  // Each block of query rows makes its scores, divides them and makes its
  // output in one item on the pool, while the block's scores are still in
  // cache; the totals grow with the product of the shapes, so both are
  // requested first. The product kernel's lanes run over the keys (scores
  // against K transposed) or the value columns (output).
  require_memory({total_bytes<double>(q.rows, keys), total_bytes<double>(q.rows, v_cols)});
  // Every score is written before it is read, so the buffer is not zeroed.
  const auto scores = std::make_unique_for_overwrite<double[]>(q.rows * keys);
  std::vector<double> out(q.rows * v_cols);
  const std::size_t blocks = (q.rows + kRowsPerBlock - 1) / kRowsPerBlock;
  const std::size_t block_cost = kRowsPerBlock * keys * (dims + v_cols);
  for_each_by_cost(global_pool(), blocks, block_cost, [&](std::size_t b) {
    const std::size_t first = b * kRowsPerBlock;
    const std::size_t rows = std::min(kRowsPerBlock, q.rows - first);
    double* s = scores.get() + first * keys;
    simd::ordered_matrix_product(q.data.data() + first * dims, k_t.get(), rows, dims, keys, s);
    for (std::size_t i = 0; i < rows; ++i) {
      const std::span<double> row(s + i * keys, keys);
      const double divisor = row_divisor(row);
      for (double& w : row) w /= divisor;  // divided first, then times the value
    }
    simd::ordered_matrix_product(s, v.data.data(), rows, keys, v_cols, out.data() + first * v_cols);
  });
  return out;
}

std::expected<std::vector<double>, std::string> forward_sc(const StochasticAttention&,
                                                           const MatrixF64& q, const MatrixF64& k,
                                                           const MatrixF64& v, std::uint64_t length,
                                                           std::uint64_t seed) {
  if (auto ok = validate(q, k, v); !ok) return std::unexpected(std::move(ok.error()));
  if (length == 0) return std::unexpected("length must be > 0 for SC mode.");
  const std::size_t dims = q.cols, keys = k.rows, v_cols = v.cols;
  const std::size_t words = bitstream::word_count(length);
  const double bits = static_cast<double>(length);
  // The output is made row by row on the pool (each encoding requests its
  // own streams).
  require_memory({total_bytes<double>(q.rows, v_cols)});

  // One generator, on this thread only, always in the order Q, K, V, weights.
  auto rng = ChaCha8Generator::from_u64_seed(seed);
  auto encode = [&](const std::vector<double>& probs, std::size_t rows, std::size_t cols) {
    return bitstream::encode_matrix_prob_to_packed(probs, rows, cols, length, words, rng);
  };
  // Score (i, j) sums over the shared columns d: Q's row lanes against K's
  // row lanes. Output (i, c) sums over the keys j: the weights' row lanes
  // against V's column lanes.
  const auto q_lanes = bitstream::lanes_by_rows(encode(q.data, q.rows, dims), q.rows, dims, words);
  const auto k_lanes = bitstream::lanes_by_rows(encode(k.data, keys, dims), keys, dims, words);
  const auto v_lanes =
      bitstream::lanes_by_columns(encode(v.data, keys, v_cols), keys, v_cols, words);

  std::vector<double> weights(q.rows * keys);
  for (std::size_t i = 0; i < q.rows; ++i) {
    const std::span<double> row(weights.data() + i * keys, keys);
    for (std::size_t j = 0; j < keys; ++j) {
      row[j] = static_cast<double>(bitstream::and_count(q_lanes.lane(i), k_lanes.lane(j))) / bits;
    }
    const double divisor = row_divisor(row);
    for (double& w : row) w /= divisor;
  }
  const auto w_lanes =
      bitstream::lanes_by_rows(encode(weights, q.rows, keys), q.rows, keys, words);

  const std::size_t row_cost = v_cols * w_lanes.lane_words;
  auto rows = map_by_cost(global_pool(), q.rows, row_cost, [&](std::size_t i) {
    std::vector<double> out(v_cols);
    for (std::size_t c = 0; c < v_cols; ++c) {
      out[c] = static_cast<double>(bitstream::and_count(w_lanes.lane(i), v_lanes.lane(c))) / bits;
    }
    return out;
  });
  return flatten_rows(std::move(rows), q.rows, v_cols);
}

std::expected<std::vector<double>, std::string> forward_multihead(
    const StochasticAttention& attention, const MatrixF64& q, const MatrixF64& k,
    const MatrixF64& v, std::uint64_t n_heads) {
  if (n_heads == 0) return std::unexpected("n_heads must be > 0.");
  if (q.cols % n_heads != 0 || k.cols % n_heads != 0 || v.cols % n_heads != 0) {
    return std::unexpected("Total columns must be divisible by n_heads=" + decimal(n_heads) +
                           ". Got Q=" + decimal(q.cols) + ", K=" + decimal(k.cols) +
                           ", V=" + decimal(v.cols) + ".");
  }
  if (auto ok = check_data_lengths(q, k, v); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t q_head = q.cols / n_heads, k_head = k.cols / n_heads;
  if (q_head != k_head) {
    return std::unexpected("Q/K head dimensions must match: Q_head=" + decimal(q_head) +
                           ", K_head=" + decimal(k_head) + ".");
  }
  const std::size_t v_head = v.cols / n_heads;

  // A head's own parallel maps run inline on the worker that runs the head.
  require_memory({total_bytes<double>(q.rows, v.cols)});
  auto heads = global_pool().try_map(n_heads, [&](std::size_t h) {
    return attention.forward(extract_head_columns(q.data, q.rows, q.cols, h, q_head),
                             extract_head_columns(k.data, k.rows, k.cols, h, q_head),
                             extract_head_columns(v.data, v.rows, v.cols, h, v_head));
  });
  if (!heads) return std::unexpected(std::move(heads.error()));

  std::vector<double> out(q.rows * v.cols);
  for (std::size_t h = 0; h < n_heads; ++h) {
    const std::vector<double>& head = (*heads)[h];
    for (std::size_t i = 0; i < q.rows; ++i) {
      std::copy_n(head.begin() + static_cast<std::ptrdiff_t>(i * v_head), v_head,
                  out.begin() + static_cast<std::ptrdiff_t>(i * v.cols + h * v_head));
    }
  }
  return out;
}

}  // namespace velkora::attention
