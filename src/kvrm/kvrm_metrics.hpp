// The two stateless scores of the KVRM framework. Both work in doubles with
// a fixed order of operations and keep their results in [0, 1]; NaN inputs
// come out as NaN.
#pragma once

#include <span>

namespace velkora::kvrm {

// Weighted mean of the seven metrics clamped to [0, 1], with weights that are
// not positive (NaN included) counting as 0; 0.0 when no weight counts.
double global_coherence(std::span<const double, 7> weights, std::span<const double, 7> metrics);

// 0.7 × the order parameter of the phases (0 for none, at most 1) plus
// 0.3 × |glyph| / √6 (at most 1), clamped to [0, 1].
double consciousness_index(std::span<const double> phases, std::span<const double, 6> glyph);

}  // namespace velkora::kvrm
