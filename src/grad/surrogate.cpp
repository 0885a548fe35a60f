/*
 * Turns a surrogate name and optional slope into a SurrogateKind, and evaluates that kind's
 * derivative at a distance x from the threshold. parse_surrogate normalizes the name once and
 * matches it against fixed spellings. surrogate_gradient only multiplies the incoming gradient by
 * surrogate_derivative, so each variant's shape is defined in that one switch.
 */
#include "grad/surrogate.hpp"

#include <cmath>

namespace velkora::grad {

std::expected<SurrogateKind, std::string> parse_surrogate(std::string_view name,
                                                          std::optional<float> k) {
  std::string folded(name);
  for (char& c : folded) {
    // Only ASCII capitals and hyphens change: "Fast-Sigmoid" becomes "fast_sigmoid", while "fast
    // sigmoid" keeps its space and matches nothing.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-') c = '_';
  }
  if (folded == "fast_sigmoid") {
    return SurrogateKind{SurrogateVariant::FastSigmoid, k.value_or(kFastSigmoidSlope)};
  }
  if (folded == "superspike" || folded == "super_spike") {
    return SurrogateKind{SurrogateVariant::SuperSpike, k.value_or(kSuperSpikeSlope)};
  }
  if (folded == "arctan" || folded == "arc_tan") {
    return SurrogateKind{SurrogateVariant::ArcTan, k.value_or(kArcTanSlope)};
  }
  if (folded == "straight_through" || folded == "straightthrough" || folded == "ste") {
    return SurrogateKind{SurrogateVariant::StraightThrough, 0.0f};
  }
  return std::unexpected("Unknown surrogate '" + std::string(name) +
                         "'. Use one of: fast_sigmoid, superspike, arctan, straight_through.");
}

float surrogate_derivative(const SurrogateKind& kind, float x) {
  const float k = kind.k;
  switch (kind.variant) {
    case SurrogateVariant::FastSigmoid: {
      const float g = std::fabs(x) * k + 1.0f;
      // Example with k = 25 and x = 0.04: g = 0.04 * 25 + 1 = 2, and 1 / ((50 * 2) * 2) gives
      // about 0.005.
      return 1.0f / (((k + k) * g) * g);
    }
    case SurrogateVariant::SuperSpike: {
      const float g = std::fabs(x) * k + 1.0f;
      return 1.0f / (g * g);
    }
    case SurrogateVariant::ArcTan: {
      const float t = x * k;
      return 1.0f / (t * t + 1.0f);
    }
    case SurrogateVariant::StraightThrough:
      return std::fabs(x) < 0.5f ? 1.0f : 0.0f;
  }
  return 0.0f;  // unreachable: every variant returns above
}

float surrogate_gradient(const SurrogateKind& kind, float x, float grad_output) {
  return grad_output * surrogate_derivative(kind, x);
}

}  // namespace velkora::grad
