// The uniform double of a 64-bit draw: its top 53 bits times 2^-53, in [0, 1).
#pragma once

#include <cstdint>

namespace velkora {

constexpr double uniform_double(std::uint64_t draw) { return static_cast<double>(draw >> 11) * 0x1.0p-53; }

}  // namespace velkora
