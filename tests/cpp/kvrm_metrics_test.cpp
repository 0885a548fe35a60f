#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "kvrm/kvrm_metrics.hpp"

namespace velkora::kvrm {
namespace {

using Seven = std::array<double, 7>;
using Six = std::array<double, 6>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Seven seven(double x) {
  Seven a;
  a.fill(x);
  return a;
}

TEST(KvrmMetricsTest, GlobalCoherenceWeightsAndClamps) {
  EXPECT_EQ(global_coherence(seven(1.0), seven(0.5)), 0.5);
  EXPECT_EQ(global_coherence(seven(1.0), Seven{2, -3, 1, 0, 5, -1, 0.5}), 3.5 / 7);
  // Weights that are not positive count as 0; with none left the metrics are not read.
  EXPECT_EQ(global_coherence(Seven{-1, 0, -0.0, kNaN, -kInf, 0, 0}, seven(kNaN)), 0.0);
  // One counting weight returns that metric clamped.
  for (auto [m, clamped] : {std::pair{0.25, 0.25}, {7.0, 1.0}, {-2.0, 0.0}}) {
    EXPECT_EQ(global_coherence(Seven{0, 0, 1.0, -1, 0, 0, 0}, Seven{9, 9, m, 9, 9, 9, 9}), clamped);
  }
  // p = {1, 2, 0.5, 0, 0, 4, 0.5}, W = 8; q = {0.25, 0.75, 1, 0.9, 0.3, 0, 0.5};
  // S = 0.25 + 1.5 + 0.5 + 0.25 = 2.5, and 2.5 / 8 is exact.
  EXPECT_EQ(global_coherence(Seven{1, 2, 0.5, -1, 0, 4, 0.5},
                             Seven{0.25, 0.75, 2, 0.9, 0.3, -1, 0.5}),
            0.3125);
  // A NaN metric poisons the sum even with a zero weight (0 × NaN); an
  // infinite weight gives inf / inf.
  EXPECT_TRUE(std::isnan(global_coherence(Seven{1, 0, 0, 0, 0, 0, 0},
                                          Seven{0.5, kNaN, 0, 0, 0, 0, 0})));
  EXPECT_TRUE(std::isnan(global_coherence(Seven{kInf, 1, 0, 0, 0, 0, 0}, seven(0.5))));
}

TEST(KvrmMetricsTest, ConsciousnessIndexBlendsOrderAndVectorLength) {
  const Six zeros{}, ones{1, 1, 1, 1, 1, 1}, halves{0.5, 0.5, 0.5, 0.5, 0.5, 0.5};
  EXPECT_EQ(consciousness_index({}, zeros), 0.0);
  EXPECT_EQ(consciousness_index(std::vector<double>(5, 0.0), ones), 1.0);
  // |halves| = √(6/4): the vector part is 1/2, worth 0.15. Phases 2π/3 apart
  // cancel (R = 0); equal phases give R = 1, worth 0.7.
  const double third = 2 * std::numbers::pi / 3;
  EXPECT_NEAR(consciousness_index({}, halves), 0.15, 1e-16);
  EXPECT_NEAR(consciousness_index(std::vector{0.3, 0.3 + third, 0.3 + 2 * third}, halves), 0.15,
              1e-15);
  EXPECT_NEAR(consciousness_index(std::vector{1.1, 1.1, 1.1}, halves), 0.85, 1e-15);
  // Two phases 1 apart: R = cos(1/2).
  EXPECT_NEAR(consciousness_index(std::vector{-4.0, -3.0}, zeros), 0.7 * std::cos(0.5), 1e-15);
  // The vector part is capped at 1 (an infinite value included), the order part too:
  // equal phases can round to R = 1 + 2^-52, which would make the index exceed 0.7.
  EXPECT_EQ(consciousness_index({}, Six{kInf, 0, 0, 0, 0, 0}), 1.0 * 0.3);
  EXPECT_EQ(consciousness_index({}, Six{3, 0, 0, 0, 0, 0}), 1.0 * 0.3);
  for (double t = -7.0; t < 7.0; t += 0.01) {
    const double x = consciousness_index(std::vector<double>(5, t), zeros);
    ASSERT_LE(x, 0.7) << t;
    ASSERT_GE(x, 0.7 - 1e-15) << t;
  }
  EXPECT_TRUE(std::isnan(consciousness_index(std::vector{kNaN}, zeros)));
  EXPECT_TRUE(std::isnan(consciousness_index({}, Six{0, 0, kNaN, 0, 0, 0})));
}

}  // namespace
}  // namespace velkora::kvrm
