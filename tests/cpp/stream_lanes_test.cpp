/*
 * Tests the repacking of a row-major matrix of multi-word bitstreams into contiguous lanes, one
 * lane per row or per column, and and_count, which sums the popcounts of the word-wise AND of two
 * lanes. Wrong stream counts or word counts raise InternalFailure, checked by exact text.
 */
#include "bitstream/stream_lanes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/failure.hpp"

namespace velkora::bitstream {
namespace {

using Streams = std::vector<std::vector<std::uint64_t>>;
using Words = std::vector<std::uint64_t>;

Words lane_words(const StreamLanes& lanes, std::size_t i) {
  const auto lane = lanes.lane(i);
  return Words(lane.begin(), lane.end());
}

// Element (r, c) of a 2 x 3 matrix of two-word streams holds words 10r+c, 100+10r+c.
Streams two_by_three() {
  Streams s;
  for (std::uint64_t r = 0; r < 2; ++r) {
    for (std::uint64_t c = 0; c < 3; ++c) s.push_back({10 * r + c, 100 + 10 * r + c});
  }
  return s;
}

TEST(StreamLanesTest, RowLanesHoldARowsStreamsInColumnOrder) {
  const auto lanes = lanes_by_rows(two_by_three(), 2, 3, 2);
  // A row lane holds 3 streams of 2 words each, 6 words in all.
  EXPECT_EQ(lanes.lane_words, 6u);
  EXPECT_EQ(lane_words(lanes, 0), (Words{0, 100, 1, 101, 2, 102}));
  EXPECT_EQ(lane_words(lanes, 1), (Words{10, 110, 11, 111, 12, 112}));
}

TEST(StreamLanesTest, ColumnLanesHoldAColumnsStreamsInRowOrder) {
  const auto lanes = lanes_by_columns(two_by_three(), 2, 3, 2);
  // A column lane holds 2 streams of 2 words each.
  EXPECT_EQ(lanes.lane_words, 4u);
  EXPECT_EQ(lane_words(lanes, 0), (Words{0, 100, 10, 110}));
  EXPECT_EQ(lane_words(lanes, 2), (Words{2, 102, 12, 112}));
}

TEST(StreamLanesTest, AndCountIsTheSumOfProductsOverTheLane) {
  const Words a = {0b1011, ~0ull, 0};
  const Words b = {0b0110, 0xF0F0, ~0ull};
  // 0b1011 & 0b0110 is 0b0010, one bit; ~0 & 0xF0F0 keeps 8 bits; the last word is 0.
  EXPECT_EQ(and_count(a, b), 1u + 8u + 0u);
}

TEST(StreamLanesTest, MismatchedStreamsAreInternalFailures) {
  // Returns the InternalFailure text, or "no failure" when fn returns normally.
  auto text = [](auto fn) {
    try {
      fn();
    } catch (const InternalFailure& f) {
      return std::string(f.what());
    }
    return std::string("no failure");
  };
  // Six streams are given where 3 x 3 asks for nine.
  EXPECT_EQ(text([] { lanes_by_rows(two_by_three(), 3, 3, 2); }),
            "assertion `left == right` failed: stream count must be rows * cols\n  left: 6\n right: 9");
  EXPECT_EQ(text([] { lanes_by_columns(two_by_three(), 2, 3, 3); }),
            "assertion `left == right` failed: every stream must have `words` words\n  left: 2\n right: 3");
}

}  // namespace
}  // namespace velkora::bitstream
