/*
 * Checks the dense layer's gradient and update helpers. dense_backward takes the weight rows, the
 * input count, the forward input and output caches and the output gradient. It returns the input
 * gradient, summed over neurons, and per-weight gradients g[n]·x[i]. It validates the input cache,
 * then the output cache, then the gradient length. dense_update subtracts the learning rate times
 * each gradient and clamps each weight into [0, 1], refusing mismatched gradient shapes before
 * touching any weight.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "grad/dense_gradients.hpp"

namespace velkora::grad {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(DenseGradientsTest, BackwardIsTheWeightedSumsGradient) {
  const WeightRows w = {{0.25, 0.5, 0.5}, {0.1, 0.2, 1e16}, {0.0, 0.0, -1e16}};
  const std::vector<double> x = {0.5, -2.0, nan};
  // Only the length of the output cache is checked; its values do not enter the result.
  const std::vector<double> y(3);
  const std::vector<double> g = {2.0, 1.0, 1.0};
  const auto grads = dense_backward(w, 3, x, y, g);
  ASSERT_TRUE(grads);
  // Input 2 accumulates 1 + 1e16 (the 1 is lost) - 1e16 over the neurons in
  // ascending order; the other order would give 1.
  EXPECT_EQ(grads->grad_input, (std::vector<double>{0.1 + 0.25 * 2.0, 0.2 + 0.5 * 2.0, 0.0}));
  // Weight gradient [n][i] is g[n]·x[i]: 2.0 × 0.5 = 1.0, and 2.0 × −2.0 = −4.0.
  EXPECT_EQ(grads->weight_grads[0][0], 1.0);
  EXPECT_EQ(grads->weight_grads[0][1], -4.0);
  EXPECT_EQ(grads->weight_grads[1][1], -2.0);
  // A NaN input makes its weight gradient NaN.
  EXPECT_TRUE(std::isnan(grads->weight_grads[2][2]));
}

TEST(DenseGradientsTest, BackwardChecksTheCachesThenTheGradient) {
  const WeightRows w = {{0.5, 0.5}};
  EXPECT_EQ(dense_backward(w, 2, {}, {}, {{1.0}}).error(),
            "backward() called before a valid forward() input cache.");
  EXPECT_EQ(dense_backward(w, 2, {{1.0, 1.0}}, {}, {{1.0}}).error(),
            "backward() called before a valid forward() output cache.");
  EXPECT_EQ(dense_backward(w, 2, {{1.0, 1.0}}, {{0.0}}, {{1.0, 2.0}}).error(),
            "Expected grad_output length 1, got 2.");
  // With no inputs the empty input cache passes, so the missing output cache for three neurons is
  // what fails.
  EXPECT_EQ(dense_backward(WeightRows(3), 0, {}, {}, {}).error(),
            "backward() called before a valid forward() output cache.");
  const auto empty = dense_backward({}, 0, {}, {}, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->grad_input.empty() && empty->weight_grads.empty());
}

TEST(DenseGradientsTest, UpdateStepsAndClampsEveryWeight) {
  WeightRows w = {{0.5, 0.5, 0.5, 0.5, 0.5}};
  ASSERT_TRUE(dense_update(w, 5, {{0.1, -5.0, 5.0, nan, -inf}}, 1.0));
  EXPECT_EQ(w[0][0], 0.5 - 0.1);
  // 0.5 − 1.0 × (−5.0) = 5.5 clamps to 1.0; the next, 0.5 − 5.0 = −4.5, clamps to 0.0.
  EXPECT_EQ(w[0][1], 1.0);
  EXPECT_EQ(w[0][2], 0.0);
  EXPECT_TRUE(std::isnan(w[0][3]));  // neither bound replaces a NaN
  // A −inf gradient drives the weight to +inf, which clamps to 1.0.
  EXPECT_EQ(w[0][4], 1.0);
  WeightRows unclamped = {{7.0, -1.0}};
  ASSERT_TRUE(dense_update(unclamped, 2, {{0.0, 0.0}}, 0.5));
  // Even a zero step clamps weights already outside [0, 1].
  EXPECT_EQ(unclamped, (WeightRows{{1.0, 0.0}}));
}

TEST(DenseGradientsTest, UpdateRefusesWrongShapesBeforeAnyChange) {
  WeightRows w = {{0.5, 0.5}, {0.5, 0.5}};
  EXPECT_EQ(dense_update(w, 2, {{0.1, 0.1}}, 1.0).error(), "Expected 2 grad rows, got 1.");
  EXPECT_EQ(dense_update(w, 2, {{0.1, 0.1}, {0.1}}, 1.0).error(),
            "Expected each grad row to have length 2.");
  EXPECT_EQ(dense_update(w, 2, {{0.1, 0.1, 0.1}, {0.1, 0.1}}, 1.0).error(),
            "Expected each grad row to have length 2.");
  // None of the three refused calls changed a weight.
  EXPECT_EQ(w, (WeightRows{{0.5, 0.5}, {0.5, 0.5}}));
}

}  // namespace
}  // namespace velkora::grad
