/*
 * Computes the two KVRM scores from plain fixed-size arrays, taking the phase part from the
 * Kuramoto order parameter.
 */
#include "kvrm/kvrm_metrics.hpp"

#include <cmath>
#include <cstddef>

#include "kvrm/kuramoto.hpp"

namespace velkora::kvrm {
namespace {

// √6 is the length of six components of magnitude 1 each, so such a glyph scores exactly 1.
constexpr double kSqrt6 = 2.449489742783178;

// Comparisons written so that NaN passes through and -0.0 stays -0.0.
double clamp_unit(double x) {
  x = 0 > x ? 0.0 : x;
  return 1 < x ? 1.0 : x;
}

double at_most_one(double x) { return x > 1 ? 1.0 : x; }

}  // namespace

double global_coherence(std::span<const double, 7> weights, std::span<const double, 7> metrics) {
  double p[7];
  double total = 0.0;
  for (std::size_t k = 0; k < 7; ++k) {
    // Written as a positive test, so NaN weights fail it and count as 0.
    p[k] = weights[k] > 0 ? weights[k] : 0.0;
    total += p[k];
  }
  if (total == 0.0) return 0.0;
  double weighted = 0.0;
  for (std::size_t k = 0; k < 7; ++k) weighted += p[k] * clamp_unit(metrics[k]);
  return clamp_unit(weighted / total);
}

double consciousness_index(std::span<const double> phases, std::span<const double, 6> glyph) {
  // The empty check avoids the NaN that order_parameter_of gives for no phases.
  const double order = phases.empty() ? 0.0 : at_most_one(order_parameter_of(phases));
  double squares = glyph[0] * glyph[0];
  for (std::size_t k = 1; k < 6; ++k) squares += glyph[k] * glyph[k];
  // Only the upper cap is needed, since a square root is never negative.
  const double length = at_most_one(std::sqrt(squares) / kSqrt6);
  return clamp_unit(length * 0.3 + order * 0.7);
}

}  // namespace velkora::kvrm
