#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "kvrm/kuramoto.hpp"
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
  for (double m : {0.25, 7.0, -2.0}) {
    EXPECT_EQ(global_coherence(Seven{0, 0, 1.0, -1, 0, 0, 0}, Seven{9, 9, m, 9, 9, 9, 9}),
              std::fmin(std::fmax(m, 0.0), 1.0));
  }
  // A NaN metric poisons the sum even with a zero weight (0 × NaN); an
  // infinite weight gives inf / inf.
  EXPECT_TRUE(std::isnan(global_coherence(Seven{1, 0, 0, 0, 0, 0, 0},
                                          Seven{0.5, kNaN, 0, 0, 0, 0, 0})));
  EXPECT_TRUE(std::isnan(global_coherence(Seven{kInf, 1, 0, 0, 0, 0, 0}, seven(0.5))));
}

TEST(KvrmMetricsTest, ConsciousnessIndexBlendsOrderAndVectorLength) {
  const Six zeros{}, ones{1, 1, 1, 1, 1, 1};
  EXPECT_EQ(consciousness_index({}, zeros), 0.0);
  EXPECT_EQ(consciousness_index(std::vector<double>(5, 0.0), ones), 1.0);
  const std::vector<double> phases{0.3, 1.9, -4.0};
  const Six g{0.1, -0.2, 0.3, 0.4, 0, 0.5};
  double squares = g[0] * g[0];
  for (int k = 1; k < 6; ++k) squares += g[k] * g[k];
  EXPECT_EQ(consciousness_index(phases, g),
            (std::sqrt(squares) / 2.449489742783178) * 0.3 + order_parameter_of(phases) * 0.7);
  // The vector part is capped at 1 (an infinite value included), the order part too.
  EXPECT_EQ(consciousness_index({}, Six{kInf, 0, 0, 0, 0, 0}), 1.0 * 0.3);
  const std::vector<double> one{0.1};
  EXPECT_EQ(consciousness_index(one, zeros), std::fmin(order_parameter_of(one), 1.0) * 0.7);
  EXPECT_TRUE(std::isnan(consciousness_index(std::vector{kNaN}, zeros)));
  EXPECT_TRUE(std::isnan(consciousness_index({}, Six{0, 0, kNaN, 0, 0, 0})));
}

}  // namespace
}  // namespace velkora::kvrm
