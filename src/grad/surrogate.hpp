// Surrogate gradients of the spike function: the smooth stand-ins whose
// derivative replaces the step function's when spiking units are trained by
// gradients. All arithmetic is in 32-bit floats, in a fixed order of
// operations, so every result is reproducible bit for bit.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velkora::grad {

enum class SurrogateVariant : std::uint8_t { FastSigmoid, SuperSpike, ArcTan, StraightThrough };

// A chosen surrogate and its slope. StraightThrough has no slope; its `k` is 0
// and never read.
struct SurrogateKind {
  SurrogateVariant variant;
  float k;
};

// Slopes used when the caller gives none.
inline constexpr float kFastSigmoidSlope = 25.0f;
inline constexpr float kSuperSpikeSlope = 100.0f;
inline constexpr float kArcTanSlope = 10.0f;

// Chooses a surrogate by name: ASCII capitals are folded to lower case and
// '-' read as '_', then the name must be one of fast_sigmoid, superspike,
// super_spike, arctan, arc_tan, straight_through, straightthrough or ste.
// A given `k` is used whatever its value; without one the variant's default
// slope applies. Any other name fails with "Unknown surrogate '{name}'. Use
// one of: fast_sigmoid, superspike, arctan, straight_through." quoting the
// name as given.
std::expected<SurrogateKind, std::string> parse_surrogate(std::string_view name,
                                                          std::optional<float> k);

// The surrogate's derivative at x:
//   FastSigmoid      1 / (2k (1 + k|x|)^2)
//   SuperSpike       1 / (1 + k|x|)^2
//   ArcTan           1 / (1 + (kx)^2)
//   StraightThrough  1 when |x| < 0.5, else 0
float surrogate_derivative(const SurrogateKind& kind, float x);

// The gradient passed back through a spike at x: grad_output × derivative.
float surrogate_gradient(const SurrogateKind& kind, float x, float grad_output);

}  // namespace velkora::grad
