// The builder's type syntax: "rate", "u8", "fixed<16,8>", "vec<bool,4>" and the
// like, case-insensitive, with the builder's own error texts. (The text parser
// reads types by other rules.)
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "ir/model.hpp"

namespace velkora::ir {

// Deepest "vec<" nesting accepted. Deeper text is refused rather than read, so
// no consumer of a type ever meets an absurd depth.
inline constexpr std::size_t max_vec_nesting = 256;

std::expected<ScType, std::string> parse_sc_type(std::string_view text);

}  // namespace velkora::ir
