// A matrix of equal-length streams regrouped for SC matrix products.
//
// In SC form a sum of products over a shared index k, sum_k a[i][k] * b[k][j],
// is the set-bit count of a[i][k] AND b[k][j] over every k and word. With the
// streams of a's row i back to back and those of b's column j back to back,
// that whole sum is one AND-count of two contiguous word ranges ("lanes").
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velkora::bitstream {

struct StreamLanes {
  std::vector<std::uint64_t> words;  // lane after lane
  std::size_t lane_words = 0;        // words per lane

  std::span<const std::uint64_t> lane(std::size_t i) const {
    return {words.data() + i * lane_words, lane_words};
  }
};

// `streams` are the rows x cols elements of a stream matrix in row-major
// order, each exactly `words` words long (as encode_matrix_prob_to_packed
// makes them); they are released as they are copied.
// Lane r: the streams of row r, columns in order.
StreamLanes lanes_by_rows(std::vector<std::vector<std::uint64_t>> streams, std::size_t rows,
                          std::size_t cols, std::size_t words);
// Lane c: the streams of column c, rows in order.
StreamLanes lanes_by_columns(std::vector<std::vector<std::uint64_t>> streams, std::size_t rows,
                             std::size_t cols, std::size_t words);

// Set bits of a AND b over two lanes of the same length: the integer sum of
// products of the SC forms.
std::uint64_t and_count(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

}  // namespace velkora::bitstream
