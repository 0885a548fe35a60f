// The 16-bit Fibonacci LFSR of x^16 + x^14 + x^13 + x^11 + 1 and the
// comparator encoder it drives: the hardware way of making SC bitstreams.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace velkora {

inline constexpr const char* kZeroLfsrSeed = "LFSR seed must be non-zero.";

struct Lfsr16Core {
  std::uint32_t width = 16;
  std::uint16_t reg = 1;  // never 0: 0 is the register's fixed point

  static std::expected<Lfsr16Core, std::string> seeded(std::uint16_t seed) {
    if (seed == 0) return std::unexpected(std::string(kZeroLfsrSeed));
    return Lfsr16Core{16, seed};
  }

  // Maximal length: every non-zero value once per 65535 steps.
  std::uint16_t step() {
    const unsigned r = reg;
    const unsigned fb = ((r >> 15) ^ (r >> 13) ^ (r >> 12) ^ (r >> 10)) & 1u;
    reg = static_cast<std::uint16_t>((r << 1) | fb);
    return reg;
  }
};

// Emits 1 when the register's new value is below the input value, so a
// constant x encodes the probability (x - 1) / 65535.
struct BitstreamEncoderCore {
  Lfsr16Core lfsr;
  std::uint32_t data_width = 16;  // reported only

  int step(std::uint16_t x_value) { return lfsr.step() < x_value ? 1 : 0; }
};

}  // namespace velkora
