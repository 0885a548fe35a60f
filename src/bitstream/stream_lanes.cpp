/*
 * Copies per-element streams into one contiguous buffer, either row after row or column after
 * column, and counts the set bits of the AND of two word spans through the simd kernel. regroup
 * takes the streams by value, checks the stream count and the width of each stream, and frees each
 * source stream right after copying it.
 */
#include "bitstream/stream_lanes.hpp"

#include <algorithm>

#include "platform/failure.hpp"
#include "simd/simd.hpp"

namespace velkora::bitstream {
namespace {

// Copies element (r, c) to slot `slot(r, c)` of the lanes.
template <class Slot>
StreamLanes regroup(std::vector<std::vector<std::uint64_t>> streams, std::size_t rows,
                    std::size_t cols, std::size_t words, std::size_t lane_elements, Slot slot) {
  // A count mismatch fails before the lane buffer is allocated.
  if (streams.size() != rows * cols) {
    fail_equality("stream count must be rows * cols", streams.size(), rows * cols);
  }
  // The second field is the number of words per lane: cols * words for row lanes, rows * words for
  // column lanes.
  StreamLanes lanes{std::vector<std::uint64_t>(streams.size() * words), lane_elements * words};
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      std::vector<std::uint64_t>& s = streams[r * cols + c];
      if (s.size() != words) fail_equality("every stream must have `words` words", s.size(), words);
      std::copy(s.begin(), s.end(),
                lanes.words.begin() + static_cast<std::ptrdiff_t>(slot(r, c) * words));
      // Swapping with an empty vector releases the stream's storage rather than only clearing it.
      std::vector<std::uint64_t>().swap(s);
    }
  }
  return lanes;
}

}  // namespace

StreamLanes lanes_by_rows(std::vector<std::vector<std::uint64_t>> streams, std::size_t rows,
                          std::size_t cols, std::size_t words) {
  return regroup(std::move(streams), rows, cols, words, cols,
                 [cols](std::size_t r, std::size_t c) { return r * cols + c; });
}

StreamLanes lanes_by_columns(std::vector<std::vector<std::uint64_t>> streams, std::size_t rows,
                             std::size_t cols, std::size_t words) {
  // Element (r, c) goes to slot c * rows + r. For a 2 x 3 matrix, (1, 2) lands in slot 5, so the
  // streams of each column sit next to each other.
  return regroup(std::move(streams), rows, cols, words, rows,
                 [rows](std::size_t r, std::size_t c) { return c * rows + r; });
}

std::uint64_t and_count(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  return simd::fused_and_popcount(a, b);
}

}  // namespace velkora::bitstream
