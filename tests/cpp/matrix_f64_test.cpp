/*
 * Checks that reshape_flat_to_rows cuts flat data into rows of the given column count, and that
 * data too short for rows × columns throws InternalFailure.
 */
#include "matrix/matrix_f64.hpp"

#include <gtest/gtest.h>

#include "platform/failure.hpp"

namespace velkora {
namespace {

TEST(MatrixF64Test, ReshapeFlatToRows) {
  using Rows = std::vector<std::vector<double>>;
  EXPECT_EQ(reshape_flat_to_rows({1, 2, 3, 4, 5, 6}, 2, 3), (Rows{{1, 2, 3}, {4, 5, 6}}));
  EXPECT_EQ(reshape_flat_to_rows({}, 3, 0), (Rows{{}, {}, {}}));
  EXPECT_EQ(reshape_flat_to_rows({1, 2}, 0, 5), Rows{});
}

TEST(MatrixF64Test, ShortDataIsASliceRangeFailureAtTheFirstRowThatDoesNotFit) {
  try {
    reshape_flat_to_rows({1, 2, 3, 4, 5}, 2, 3);
    FAIL() << "no failure";
  } catch (const InternalFailure& e) {
    // Row two ends at index 6, past the five values, so the failure names 6.
    EXPECT_STREQ(e.what(), "range end index 6 out of range for slice of length 5");
  }
}

}  // namespace
}  // namespace velkora
